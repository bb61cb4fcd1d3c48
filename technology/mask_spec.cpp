/*
 * Implements the value behaviour, canonical form, algebra, equality, hashing, text form and JSON
 * form of MaskSpec. Both boolean constructors call normalize, which merges union operands into one
 * list, drops repeated members, and folds a node with a single operand into that operand. The
 * operators first gather operands with flatten_operands, so nested unions and plain wrappers
 * dissolve before normalize runs. Equality treats each operand list as a set, and the hash sums
 * the hashes of distinct members, so member order and repetition change neither. to_json and
 * from_json write and read the same recursive body, and from_json bounds its depth by
 * max_mask_depth.
 */
#include "technology/mask_spec.hpp"

#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_set>

#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "core/units.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/detail/text.hpp"

namespace ostra {

namespace {

constexpr uint64_t hash_constant = 0x517cc1b727220a95ull;

// Mixes `v` into `h`; the shifts spread the bits of `h`, so the same values fed in a different
// order usually give a different result.
uint64_t hash_step(uint64_t h, uint64_t v) { return h ^ (v + hash_constant + (h << 6) + (h >> 2)); }

// Adds through uint64_t, so overflow wraps modulo 2^64 (INT64_MAX + 1 gives INT64_MIN) and avoids
// signed overflow.
int64_t wrapping_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Sets hold pointers but hash and compare the pointed-to values, so members are grouped by
// equality without being copied; the pointers stay valid only while the source vector is not
// resized.
struct PtrHash {
    size_t operator()(const MaskSpec* a) const { return MaskSpecHash()(*a); }
};
struct PtrEqual {
    bool operator()(const MaskSpec* a, const MaskSpec* b) const { return *a == *b; }
};
using MaskSet = std::unordered_set<const MaskSpec*, PtrHash, PtrEqual>;

// Keeps a pointer to the first member of each group of equal members, because insert ignores later
// equal ones.
MaskSet distinct(const std::vector<MaskSpec>& list) {
    MaskSet set;
    for (const auto& m : list) set.insert(&m);
    return set;
}

// Compares two lists as sets: {A, A, B} and {B, A} are the same members.
bool same_members(const std::vector<MaskSpec>& a, const std::vector<MaskSpec>& b) {
    MaskSet sa = distinct(a);
    MaskSet sb = distinct(b);
    if (sa.size() != sb.size()) return false;
    for (const MaskSpec* m : sa)
        if (!sb.count(m)) return false;
    return true;
}

// Summing is commutative and only distinct members count, so the result ignores order and
// repetition, as operator== does. The sum wraps on overflow.
uint64_t distinct_hash_sum(const std::vector<MaskSpec>& list) {
    uint64_t sum = 0;
    for (const MaskSpec* m : distinct(list)) sum += MaskSpecHash()(*m);
    return sum;
}

// Removes repeated members, keeping the first of each; true when something was removed.
bool deduplicate(std::vector<MaskSpec>& list) {
    // `seen` points into `list`, which stays untouched until it is rebuilt, so the pointers remain
    // valid throughout the scan.
    MaskSet seen;
    std::vector<size_t> keep;
    for (size_t i = 0; i < list.size(); ++i)
        if (seen.insert(&list[i]).second) keep.push_back(i);
    // With no repeats the list is left as it is, without moving any member.
    if (keep.size() == list.size()) return false;
    std::vector<MaskSpec> rebuilt;
    rebuilt.reserve(keep.size());
    // Moves only the kept positions; the moved-from repeats are discarded when `list` is replaced.
    for (size_t i : keep) rebuilt.push_back(std::move(list[i]));
    list = std::move(rebuilt);
    return true;
}

}  // namespace

MaskSpec::MaskSpec() : BaseType(TypeTag::MaskSpec) {}

MaskSpec::MaskSpec(Layer layer) : BaseType(TypeTag::MaskSpec), mask_type(MaskType::layer), layer(layer) {}

MaskSpec::MaskSpec(std::vector<MaskSpec>&& op1, std::vector<MaskSpec>&& op2,
                   BooleanOperation op, int64_t dilation, Vector2i translation)
    : BaseType(TypeTag::MaskSpec),
      operation(op),
      operand1(std::move(op1)),
      operand2(std::move(op2)),
      dilation(dilation),
      translation(translation) {
    // Example: operands [A + B] and [] under Union become the flat list [A, B].
    normalize();
}

MaskSpec::MaskSpec(const std::vector<MaskSpec>& op1, const std::vector<MaskSpec>& op2,
                   BooleanOperation op, int64_t dilation, Vector2i translation)
    : BaseType(TypeTag::MaskSpec),
      operation(op),
      operand1(op1),
      operand2(op2),
      dilation(dilation),
      translation(translation) {
    normalize();
}

MaskSpec::MaskSpec(const MaskSpec& other)
    : BaseType(other),
      mask_type(other.mask_type),
      operation(other.operation),
      operand1(other.operand1),
      operand2(other.operand2),
      layer(other.layer),
      dilation(other.dilation),
      translation(other.translation) {}

MaskSpec::MaskSpec(MaskSpec&& other) noexcept
    : BaseType(std::move(other)),
      mask_type(other.mask_type),
      operation(other.operation),
      operand1(std::move(other.operand1)),
      operand2(std::move(other.operand2)),
      layer(other.layer),
      dilation(other.dilation),
      translation(other.translation) {}

// Copies first, then swaps, so if copying the operand lists throws, this object is unchanged.
// swap_fields leaves the base part alone.
MaskSpec& MaskSpec::operator=(const MaskSpec& other) {
    if (this == &other) return *this;
    MaskSpec temporary(other);
    swap_fields(temporary);
    return *this;
}

MaskSpec& MaskSpec::operator=(MaskSpec&& other) noexcept {
    // The old contents end up in `other` and are destroyed with it.
    if (this != &other) swap_fields(other);
    return *this;
}

MaskSpec::~MaskSpec() {
    operand2.clear();
    operand1.clear();
}

void MaskSpec::swap_fields(MaskSpec& other) noexcept {
    std::swap(mask_type, other.mask_type);
    std::swap(operation, other.operation);
    std::swap(layer, other.layer);
    std::swap(dilation, other.dilation);
    std::swap(translation, other.translation);
    operand1.swap(other.operand1);
    operand2.swap(other.operand2);
}

// Unlike swap_fields, this also exchanges the Properties.
void MaskSpec::swap_contents(MaskSpec& other) noexcept {
    swap_fields(other);
    std::swap(properties, other.properties);
}

void MaskSpec::normalize() {
    // Layer specifications have no operands to put in order.
    if (mask_type == MaskType::layer) return;
    // Both lists empty is the bounds: the operation becomes Union and any dilation is dropped,
    // while the translation is kept.
    if (operand1.empty() && operand2.empty()) {
        operation = BooleanOperation::Union;
        dilation = 0;
        return;
    }
    // A lone second list becomes the first list under Union, so later steps can assume operand1 is
    // not empty.
    if (operand1.empty()) {
        operand1.swap(operand2);
        operation = BooleanOperation::Union;
    }
    if (operation == BooleanOperation::Union) {
        // All operands of a union form one list without repetitions (first occurrences kept).
        if (operand1.size() + operand2.size() >= 2) {
            for (auto& m : operand2) operand1.push_back(std::move(m));
            operand2.clear();
            deduplicate(operand1);
        }
    } else {
        // For other operations the two sides differ in role, so each is deduplicated on its own
        // and the sides are never merged.
        if (operand1.size() >= 2) deduplicate(operand1);
        if (operand2.size() >= 2) deduplicate(operand2);
    }
    // A single operand absorbs this node. Example: a union of [A with dilation 2] that carries
    // dilation 3 becomes A with dilation 5, and the translations add the same way.
    if (operand1.size() == 1 && operand2.empty()) {
        operation = BooleanOperation::Union;
        MaskSpec& o = operand1.front();
        // A grow followed by a shrink (or the reverse) is not the same as one dilation by their
        // sum, so the wrapper is kept as it is.
        if (dilation != 0 && o.dilation != 0 && ((dilation > 0) != (o.dilation > 0))) return;
        dilation = wrapping_add(dilation, o.dilation);
        translation = Vector2i(wrapping_add(translation.x(), o.translation.x()),
                               wrapping_add(translation.y(), o.translation.y()));
        if (o.mask_type == MaskType::layer) {
            mask_type = MaskType::layer;
            layer = o.layer;
            operand1.clear();
            operand1.shrink_to_fit();
            operand2.shrink_to_fit();
        } else {
            // Moves the child into a local first, because assigning to operand1 destroys `o`,
            // which lives inside operand1.
            MaskSpec taken(std::move(o));
            operation = taken.operation;
            operand1 = std::move(taken.operand1);
            operand2 = std::move(taken.operand2);
        }
    }
}

// Only an unmodified layer, bounds or union dissolves into its members; any dilation or
// translation keeps the operand whole. Layer and bounds are rebuilt from their fields, so their
// base part is not copied. Example: A + B appends A and B.
void flatten_operands(const MaskSpec& a, std::vector<MaskSpec>& out) {
    if (a.dilation != 0 || a.translation.x() != 0 || a.translation.y() != 0) {
        out.push_back(a);
    } else if (a.mask_type == MaskType::layer) {
        out.emplace_back(a.layer);
    } else if (a.operand1.empty() && a.operand2.empty()) {
        out.emplace_back();
    } else if (a.operation == BooleanOperation::Union ||
               a.operand1.size() + a.operand2.size() == 1) {
        for (const auto& m : a.operand1) out.push_back(m);
        for (const auto& m : a.operand2) out.push_back(m);
    } else {
        out.push_back(a);
    }
}

namespace {

// Each side gives one operand list, and the constructor then normalises the result.
MaskSpec combine(const MaskSpec& a, const MaskSpec& b, BooleanOperation op) {
    std::vector<MaskSpec> op1, op2;
    flatten_operands(a, op1);
    flatten_operands(b, op2);
    return MaskSpec(std::move(op1), std::move(op2), op);
}

}  // namespace

// Both sides go into a single list, so (A + B) + C is stored as the flat union [A, B, C].
MaskSpec operator+(const MaskSpec& a, const MaskSpec& b) {
    std::vector<MaskSpec> op1;
    flatten_operands(a, op1);
    flatten_operands(b, op1);
    return MaskSpec(std::move(op1), {}, BooleanOperation::Union);
}

MaskSpec operator*(const MaskSpec& a, const MaskSpec& b) {
    return combine(a, b, BooleanOperation::Intersection);
}

MaskSpec operator^(const MaskSpec& a, const MaskSpec& b) {
    return combine(a, b, BooleanOperation::SymmetricDifference);
}

MaskSpec operator-(const MaskSpec& a, const MaskSpec& b) {
    // An unmodified difference takes `b` into its subtracted list, so (A - B) - C becomes A - (B +
    // C).
    if (a.operation == BooleanOperation::Difference && a.dilation == 0 &&
        a.translation.x() == 0 && a.translation.y() == 0) {
        MaskSpec result(a);
        flatten_operands(b, result.operand2);
        return result;
    }
    return combine(a, b, BooleanOperation::Difference);
}

MaskSpec MaskSpec::inverted() const {
    // The layer's dilation and translation move onto the subtracted operand, because the result
    // has none of its own.
    if (mask_type == MaskType::layer) {
        std::vector<MaskSpec> op1(1);
        std::vector<MaskSpec> op2;
        op2.emplace_back(layer);
        op2.back().dilation = dilation;
        op2.back().translation = translation;
        return MaskSpec(std::move(op1), std::move(op2), BooleanOperation::Difference);
    }
    // Inverting bounds minus X returns X itself, with the dilation negated because the complement
    // flips grow and shrink.
    if (operation == BooleanOperation::Difference && !operand2.empty() && operand1.size() == 1 &&
        operand1.front() == MaskSpec()) {
        return MaskSpec(operand2, std::vector<MaskSpec>(), BooleanOperation::Union,
                        static_cast<int64_t>(0 - static_cast<uint64_t>(dilation)), translation);
    }
    // Otherwise the result is the bounds minus the flattened contents of this mask.
    std::vector<MaskSpec> op1(1);
    std::vector<MaskSpec> op2;
    flatten_operands(*this, op2);
    return MaskSpec(std::move(op1), std::move(op2), BooleanOperation::Difference);
}

MaskSpec MaskSpec::dilated(int64_t amount) const {
    // With opposite signs the amounts cannot merge, so this mask is wrapped in a new union that
    // carries `amount`, and normalize leaves that wrapper in place.
    if (amount != 0 && dilation != 0 && ((amount > 0) != (dilation > 0))) {
        std::vector<MaskSpec> op1;
        op1.push_back(*this);
        return MaskSpec(std::move(op1), {}, BooleanOperation::Union, amount);
    }
    MaskSpec result(*this);
    result.dilation = wrapping_add(result.dilation, amount);
    return result;
}

// Only the fields are compared; the base part and Properties take no part.
bool operator==(const MaskSpec& a, const MaskSpec& b) {
    if (&a == &b) return true;
    if (a.dilation != b.dilation || a.translation != b.translation) return false;
    bool a_layer = a.mask_type == MaskType::layer;
    bool b_layer = b.mask_type == MaskType::layer;
    if (a_layer != b_layer) return false;
    if (a_layer) return a.layer == b.layer;
    if (a.operation != b.operation) return false;
    // Compares the lists element by element first, which is cheaper than building sets when the
    // lists already match in order.
    if (a.operand1 == b.operand1 && a.operand2 == b.operand2) return true;
    return same_members(a.operand1, b.operand1) && same_members(a.operand2, b.operand2);
}

uint64_t MaskSpecHash::operator()(const MaskSpec& a) const {
    uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(a.mask_type));
    h = hash_step(h, static_cast<uint64_t>(a.dilation));
    h = hash_step(h, static_cast<uint64_t>(a.translation.x()));
    h = hash_step(h, static_cast<uint64_t>(a.translation.y()));
    // A layer hashes its layer and datatype, and a boolean hashes its operation and the order-free
    // sums of its lists. Equal specifications therefore hash equally.
    if (a.mask_type == MaskType::layer) {
        uint64_t l = a.layer.layer;
        h = hash_step(h, hash_step(l, a.layer.datatype));
    } else {
        h = hash_step(h, static_cast<uint64_t>(static_cast<int64_t>(a.operation)));
        h = hash_step(h, distinct_hash_sum(a.operand1));
        h = hash_step(h, distinct_hash_sum(a.operand2));
    }
    return h;
}

namespace {

void write_layer_text(std::ostream& out, Layer layer, const std::map<Layer, std::string>& names) {
    // Uses the name if there is one; otherwise writes the "(layer, datatype)" form.
    auto found = names.find(layer);
    if (found != names.end())
        out << found->second;
    else
        out << "(" << layer.layer << ", " << layer.datatype << ")";
}

void write_suffix(std::ostream& out, const MaskSpec& m) {
    if (m.dilation > 0) out << "**" << detail::fmt_g(to_micrometres(m.dilation));
    // A negative amount is put in parentheses, as in "**(-0.5)".
    if (m.dilation < 0) out << "**(" << detail::fmt_g(to_micrometres(m.dilation)) << ")";
    if (m.translation.x() != 0 || m.translation.y() != 0)
        out << "@(" << detail::fmt_g(to_micrometres(m.translation.x())) << ", "
            << detail::fmt_g(to_micrometres(m.translation.y())) << ")";
}

void write_members(std::ostream& out, const std::vector<MaskSpec>& list,
                   const std::map<Layer, std::string>& names) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out << " + ";
        // Each member is written in nested form, so a member that is itself a list gets its own
        // parentheses.
        out << list[i].to_string(names, false, true);
    }
}

}  // namespace

std::string MaskSpec::to_string(const std::map<Layer, std::string>& names, bool repr,
                                bool nested) const {
    std::ostringstream out;
    // The repr form lists both operand lists and the operation for boolean masks, and adds
    // dilation and translation only when they are non-zero.
    if (repr) {
        out << "MaskSpec(";
        if (mask_type == MaskType::layer) {
            write_layer_text(out, layer, names);
        } else {
            const std::vector<MaskSpec>* lists[2] = {&operand1, &operand2};
            for (int k = 0; k < 2; ++k) {
                out << "operand" << (k + 1) << "=[";
                for (size_t i = 0; i < lists[k]->size(); ++i) {
                    if (i) out << ", ";
                    out << (*lists[k])[i].to_string(names, true, false);
                }
                out << "], ";
            }
            out << "operation='" << boolean_operation_char(operation) << "'";
        }
        if (dilation != 0) out << ", dilation=" << detail::fmt_g(to_micrometres(dilation));
        if (translation.x() != 0 || translation.y() != 0)
            out << ", translation=(" << detail::fmt_g(to_micrometres(translation.x())) << ", "
                << detail::fmt_g(to_micrometres(translation.y())) << ")";
        out << ")";
        return out.str();
    }
    if (mask_type == MaskType::layer) {
        write_layer_text(out, layer, names);
        write_suffix(out, *this);
        return out.str();
    }
    if (operand1.empty() && operand2.empty()) return "()";
    // A single list is written as members joined by " + ". It gets parentheses only when nested
    // and holding at least two members, as in "(A + B)**1".
    if (operand1.empty() || operand2.empty()) {
        const auto& list = operand1.empty() ? operand2 : operand1;
        bool paren = nested && list.size() >= 2;
        if (paren) out << "(";
        write_members(out, list, names);
        if (paren) out << ")";
        write_suffix(out, *this);
        return out.str();
    }
    // The outer parentheses make a following suffix apply to the whole binary expression rather
    // than to its last member.
    bool outer = nested || dilation != 0 || translation.x() != 0 || translation.y() != 0;
    if (outer) out << "(";
    if (operand1.size() >= 2) out << "(";
    write_members(out, operand1, names);
    if (operand1.size() >= 2) out << ")";
    out << " " << boolean_operation_char(operation) << " ";
    if (operand2.size() >= 2) out << "(";
    write_members(out, operand2, names);
    if (operand2.size() >= 2) out << ")";
    if (outer) out << ")";
    write_suffix(out, *this);
    return out.str();
}

// Recurses through both lists; the set drops layers that occur more than once.
void MaskSpec::collect_layers(std::set<Layer>& layers) const {
    if (mask_type == MaskType::layer) layers.insert(layer);
    for (const auto& m : operand1) m.collect_layers(layers);
    for (const auto& m : operand2) m.collect_layers(layers);
}

// Writes the top level with no layer names and no outer parentheses.
std::string MaskSpec::to_string(bool repr) const { return to_string({}, repr, false); }

std::shared_ptr<MaskSpec> MaskSpec::deep_copy(const std::shared_ptr<MaskSpec>& source,
                                              DeepCopyMemo& memo) {
    // The same source always maps to one shared copy.
    auto found = memo.mask_specs.find(source.get());
    if (found != memo.mask_specs.end()) return found->second;
    auto copy = std::make_shared<MaskSpec>(*source);
    // The copy is registered before its Properties are copied, so any lookup of this source made
    // during that copy finds it.
    memo.mask_specs.emplace(source.get(), copy);
    copy->copy_properties(*source);
    return copy;
}

namespace {

const char* operation_json(BooleanOperation op) {
    // Union and any other value are written as "+".
    switch (op) {
        case BooleanOperation::Intersection: return "*";
        case BooleanOperation::Difference: return "-";
        case BooleanOperation::SymmetricDifference: return "^";
        default: return "+";
    }
}

// Any other value, including a non-string, reads as Union.
BooleanOperation operation_from_json(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s == "*") return BooleanOperation::Intersection;
        if (s == "-") return BooleanOperation::Difference;
        if (s == "^") return BooleanOperation::SymmetricDifference;
    }
    return BooleanOperation::Union;
}

nlohmann::json body_to_json(const MaskSpec& m) {
    // Every field is written whatever the mask type, so a boolean mask also carries its (0, 0)
    // layer. Recursion follows the operand lists with no depth limit.
    nlohmann::json out = nlohmann::json::object();
    out["mask_type"] = m.mask_type == MaskType::layer ? "layer" : "boolean";
    out["layer"] = detail::layer_to_json(m.layer);
    out["operation"] = operation_json(m.operation);
    nlohmann::json ops0 = nlohmann::json::array();
    for (const auto& o : m.operand1) ops0.push_back(body_to_json(o));
    nlohmann::json ops1 = nlohmann::json::array();
    for (const auto& o : m.operand2) ops1.push_back(body_to_json(o));
    out["operands0"] = std::move(ops0);
    out["operands1"] = std::move(ops1);
    out["dilation"] = m.dilation;
    out["translation"] = detail::vector2i_to_json(m.translation);
    return out;
}

// False when the operand lists nest deeper than max_mask_depth.
bool body_from_json(const nlohmann::json& value, MaskSpec& m, int depth) {
    // Depth starts at 0 at the top and is checked before any key is read. A missing key makes at()
    // throw, and a non-array operand list makes get_ref throw.
    if (depth > max_mask_depth) return false;
    const auto& type = value.at("mask_type");
    m.mask_type = type.is_string() && type.get_ref<const std::string&>() == "layer"
                      ? MaskType::layer
                      : MaskType::boolean;
    m.layer = detail::layer_from_json(value.at("layer"));
    m.operation = operation_from_json(value.at("operation"));
    std::vector<MaskSpec>* lists[2] = {&m.operand1, &m.operand2};
    const char* keys[2] = {"operands0", "operands1"};
    for (int k = 0; k < 2; ++k) {
        const auto& array = value.at(keys[k]).get_ref<const nlohmann::json::array_t&>();
        lists[k]->reserve(array.size());
        for (const auto& element : array) {
            // Each element is built in place and then filled. After a depth failure, `m` is left
            // partly filled.
            lists[k]->emplace_back();
            if (!body_from_json(element, lists[k]->back(), depth + 1)) return false;
        }
    }
    // get<int64_t> throws if the value is not a number.
    m.dilation = value.at("dilation").get<int64_t>();
    m.translation = detail::vector2i_from_json(value.at("translation"));
    return true;
}

}  // namespace

void MaskSpec::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<MaskSpec>& spec,
                   ErrorHandler&) {
    // The body is written first, and the type tag, version and Properties are added to it.
    out = body_to_json(*spec);
    out["type"] = static_cast<int>(TypeTag::MaskSpec);
    out["type_version"] = "0.0";
    properties_to_json(out["properties"], store, spec->properties);
}

std::shared_ptr<MaskSpec> MaskSpec::from_json(Store& store, const nlohmann::json& value,
                                              ErrorHandler& error) {
    // A wrong "type" returns null; the check is expected to record the error in `error`.
    if (!detail::check_json_type(value, TypeTag::MaskSpec, error)) return nullptr;
    auto spec = std::make_shared<MaskSpec>();
    // Here the only false result is exceeding the depth limit, so the message can name it.
    if (!body_from_json(value, *spec, 0)) {
        error.set_error("MaskSpec operands nested deeper than " + std::to_string(max_mask_depth) +
                        " levels.");
        return nullptr;
    }
    if (!detail::read_json_properties(store, value, *spec, error)) return nullptr;
    return spec;
}

}  // namespace ostra
