/*
 * Implements the boolean combination of two sets of solids and registers its codec (stream write
 * and read, JSON write and read, content equality) with the structure dispatch during static
 * initialisation. It converts operations to and from the one-character JSON texts and builds the
 * short and full text forms. Copies go through a memo so shared operands stay shared. Bounds and
 * the quick emptiness test are derived from each operand set's merged bounding box, depending on
 * the operation.
 */
#include "solid/constructive_solid.hpp"

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/structure_dispatch.hpp"
#include "solid/detail/solid_text.hpp"

namespace ostra {

namespace {

// Operand sets compare by shared_ptr identity, so geometrically equal but distinct operands
// differ.
bool constructive_content_equal(const Structure3D& a, const Structure3D& b) {
    const auto& ca = static_cast<const ConstructiveSolid&>(a);
    const auto& cb = static_cast<const ConstructiveSolid&>(b);
    return ca.operation == cb.operation && ca.operand1 == cb.operand1 &&
           ca.operand2 == cb.operand2;
}

const bool registered = register_structure3d_codec(
    Structure3DKind::ConstructiveSolid,
    Structure3DCodec{
        [](VtzStream& s, std::ostream& out, const std::shared_ptr<Structure3D>& solid,
           ErrorHandler& e) {
            ConstructiveSolid::write_record(
                s, out, std::static_pointer_cast<ConstructiveSolid>(solid), e);
        },
        [](VtzStream& s, ErrorHandler& e) -> std::shared_ptr<Structure3D> {
            return ConstructiveSolid::read_record(s, e);
        },
        [](Store& store, const std::shared_ptr<Structure3D>& solid, ErrorHandler& e) {
            nlohmann::json out;
            ConstructiveSolid::to_json(out, store,
                                       std::static_pointer_cast<ConstructiveSolid>(solid), e);
            return out;
        },
        [](Store& store, const nlohmann::json& value,
           ErrorHandler& e) -> std::shared_ptr<Structure3D> {
            return ConstructiveSolid::from_json(store, value, e);
        },
        constructive_content_equal});

// Merges each solid's box axis by axis into a default-constructed Box3, so an empty set yields
// that default.
Box3 set_bounds(const Structure3DSet& set, ErrorHandler& error) {
    Box3 box;
    for (const auto& solid : set) {
        const Box3 b = solid->bounds(error);
        for (int i = 0; i < 3; ++i) {
            box.min[i] = std::min(box.min[i], b.min[i]);
            box.max[i] = std::max(box.max[i], b.max[i]);
        }
    }
    return box;
}

}  // namespace

ConstructiveSolid::ConstructiveSolid(const Structure3DSet& operand1_,
                                     const Structure3DSet& operand2_,
                                     BooleanOperation operation_, std::shared_ptr<Medium> medium_)
    : Structure3D(TypeTag::ConstructiveSolid, Structure3DKind::ConstructiveSolid),
      operand1(operand1_),
      operand2(operand2_),
      operation(operation_) {
    (void)registered;
    operand1.max_load_factor(1.0f);
    operand2.max_load_factor(1.0f);
    medium = std::move(medium_);
}

ConstructiveSolid::~ConstructiveSolid() {
    operand2.clear();
    operand1.clear();
    medium.reset();
}

std::shared_ptr<ConstructiveSolid> make_constructive_solid(const Structure3DSet& operand1,
                                                           const Structure3DSet& operand2,
                                                           BooleanOperation operation,
                                                           std::shared_ptr<Medium> medium) {
    return std::make_shared<ConstructiveSolid>(operand1, operand2, operation, std::move(medium));
}

const char* boolean_operation_to_json(BooleanOperation operation) {
    switch (operation) {
        case BooleanOperation::Union: return "+";
        case BooleanOperation::Intersection: return "*";
        case BooleanOperation::Difference: return "-";
        case BooleanOperation::SymmetricDifference: return "^";
    }
    // Reached only for values outside the four listed operations.
    return "+";
}

BooleanOperation boolean_operation_from_json(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s == "*") return BooleanOperation::Intersection;
        if (s == "-") return BooleanOperation::Difference;
        if (s == "^") return BooleanOperation::SymmetricDifference;
    }
    // A non-string value, "+" or any other text gives union.
    return BooleanOperation::Union;
}

std::string ConstructiveSolid::to_string(bool repr) const {
    std::ostringstream out;
    const char* letter = boolean_operation_to_json(operation);
    if (!repr) {
        out << "ConstructiveSolid from " << operand1.size() << " " << letter << " "
            << operand2.size() << " operands";
        return out.str();
    }
    out << "ConstructiveSolid(operation='" << letter << "'";
    int n = 1;
    for (const Structure3DSet* set : {&operand1, &operand2}) {
        out << ", operand" << n++ << "=[";
        bool first = true;
        // Operands are printed in the set's iteration order.
        for (const auto& solid : *set) {
            if (!first) out << ", ";
            first = false;
            out << solid->to_string(true);
        }
        out << "]";
    }
    out << ", medium=" << detail::medium_repr(medium) << ")";
    return out.str();
}

std::shared_ptr<Structure3D> ConstructiveSolid::copy(bool deep, DeepCopyMemo& memo) const {
    // Looked up first so a solid reached twice during one deep copy maps to a single copy.
    auto found = memo.structures3d.find(this);
    if (found != memo.structures3d.end()) return found->second;
    Structure3DSet set1, set2;
    if (deep) {
        for (const auto& solid : operand1) set1.insert(solid->copy(true, memo));
        for (const auto& solid : operand2) set2.insert(solid->copy(true, memo));
    } else {
        set1 = operand1;
        set2 = operand2;
    }
    auto result = make_constructive_solid(set1, set2, operation, medium);
    // The memo entry is added before properties are copied.
    memo.structures3d.emplace(this, result);
    result->copy_properties(*this);
    return result;
}

Box3 ConstructiveSolid::bounds(ErrorHandler& error) const {
    Box3 box = set_bounds(operand1, error);
    switch (operation) {
        case BooleanOperation::Union:
        case BooleanOperation::SymmetricDifference: {
            const Box3 b = set_bounds(operand2, error);
            for (int i = 0; i < 3; ++i) {
                box.min[i] = std::min(box.min[i], b.min[i]);
                box.max[i] = std::max(box.max[i], b.max[i]);
            }
            return box;
        }
        case BooleanOperation::Intersection: {
            // An empty second set leaves the first set's bounds.
            if (operand2.empty()) return box;
            const Box3 b = set_bounds(operand2, error);
            Box3 overlap;
            // For x ranges [0,10] and [5,20] the result is [5,10]; for [0,5] and [5,9] min 5 is
            // not below max 5, so the zero box is returned.
            for (int i = 0; i < 3; ++i) {
                overlap.min[i] = std::max(box.min[i], b.min[i]);
                overlap.max[i] = std::min(box.max[i], b.max[i]);
                if (overlap.min[i] >= overlap.max[i])
                    return Box3(Vector3i(0, 0, 0), Vector3i(0, 0, 0));
            }
            return overlap;
        }
        // Difference returns the first set's bounds.
        default:
            return box;
    }
}

// For example, operand1 {A, C} where C has three leaves and operand2 {B} give 3, or 5 when
// recursive.
uint64_t ConstructiveSolid::operand_count(bool recursive) const {
    if (!recursive) return operand1.size() + operand2.size();
    uint64_t count = 0;
    for (const Structure3DSet* set : {&operand1, &operand2}) {
        for (const auto& solid : *set) {
            if (solid->kind == Structure3DKind::ConstructiveSolid)
                count += static_cast<const ConstructiveSolid&>(*solid).operand_count(true);
            else
                ++count;
        }
    }
    return count;
}

bool ConstructiveSolid::is_empty(ErrorHandler& error) const {
    const bool empty1 = operand1.empty(), empty2 = operand2.empty();
    if (empty1 && empty2) return true;
    // Union or symmetric difference with the second set stays non-empty.
    if (empty1)
        return operation == BooleanOperation::Intersection ||
               operation == BooleanOperation::Difference;
    if (empty2) return operation == BooleanOperation::Intersection;
    if (operation != BooleanOperation::Intersection) return false;
    const Box3 a = set_bounds(operand1, error);
    const Box3 b = set_bounds(operand2, error);
    // Boxes that only touch are not reported empty.
    for (int i = 0; i < 3; ++i)
        if (b.max[i] < a.min[i] || b.min[i] > a.max[i]) return true;
    return false;
}

}  // namespace ostra
