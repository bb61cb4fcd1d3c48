/*
 * Implements the technology container of layers, extrusion specifications, ports, layer
 * connections, background media and parametric data, with deep copy, content exchange, equality,
 * text form and JSON round-trip. Deep copy goes through a memo keyed by source address, so a
 * specification held twice is copied once. replace_contents trades everything with another
 * technology while keeping object identities where it can: entries under the same name or position
 * swap contents in place. A guard turns that into a swap of the objects themselves when an object
 * is shared between entries or between the two technologies. Equality compares members by value,
 * with null entries equal only to null.
 */
#include "technology/technology.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/config_data.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/parametric_data.hpp"
#include "core/properties.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

// The smaller layer always comes first, so a connection given either way yields the same set
// entry; layers 2 and 1 give {1, 2}.
LayerPair ordered_layer_pair(Layer a, Layer b) { return b < a ? LayerPair{b, a} : LayerPair{a, b}; }

Technology::Technology() : BaseType(TypeTag::Technology) {}

Technology::~Technology() {
    // Members are released in a fixed order, parametric data first and layers last, with extrusion
    // specifications popped from the back one at a time.
    parametric_data.reset();
    background_media.electrical.reset();
    background_media.optical.reset();
    connected_layers.clear();
    ports.clear();
    while (!extrusion_specs.empty()) extrusion_specs.pop_back();
    layers.clear();
}

// pda_id is used when non-empty; otherwise the key comes from uuid_string.
std::string Technology::key() { return pda_id.empty() ? uuid_string() : pda_id; }

std::shared_ptr<Technology> Technology::deep_copy(const std::shared_ptr<Technology>& source,
                                                  DeepCopyMemo& memo) {
    auto found = memo.technologies.find(source.get());
    if (found != memo.technologies.end()) return found->second;
    auto copy = std::make_shared<Technology>();
    // The copy is registered before it is filled, so lookups of this source during the fill find
    // it; on failure the entry is removed so the memo never returns a half-built copy.
    memo.technologies.emplace(source.get(), copy);
    if (!fill_deep_copy(*source, *copy, memo)) {
        memo.technologies.erase(source.get());
        return nullptr;
    }
    return copy;
}

bool Technology::fill_deep_copy(const Technology& source, Technology& copy, DeepCopyMemo& memo) {
    copy.name = source.name;
    copy.version = source.version;
    copy.background_media = source.background_media.deep_copy(memo);
    for (const auto& [name, spec] : source.layers)
        copy.layers.emplace(name, spec ? LayerSpec::deep_copy(spec, memo) : nullptr);
    for (const auto& spec : source.extrusion_specs)
        copy.extrusion_specs.push_back(spec ? ExtrusionSpec::deep_copy(spec, memo) : nullptr);
    for (const auto& [name, spec] : source.ports)
        copy.ports.emplace(name, spec ? PortSpec::deep_copy(spec, memo) : nullptr);
    copy.connected_layers = source.connected_layers;
    if (source.parametric_data) {
        // Parametric data is the only member whose copy can fail, and a null result aborts the
        // whole copy.
        copy.parametric_data = source.parametric_data->copy(true, memo);
        if (!copy.parametric_data) return false;
    }
    copy.copy_properties(source);
    return true;
}

namespace {

// Decides which pairs of objects may exchange their contents: never an object twice (it sits
// under two names or positions), never an object that also sits on the other side (exchanging it
// would change the other technology's contents as well).
template <class Spec>
class ExchangeGuard {
  public:
    // mine and theirs hold the objects on each side as they were before any exchange, so later
    // swaps do not change the guard's view.
    ExchangeGuard(std::set<const Spec*> mine, std::set<const Spec*> theirs)
        : mine_(std::move(mine)), theirs_(std::move(theirs)) {}

    bool take(const Spec* a, const Spec* b) {
        // A pair is refused when either object is null, both are the same object, a sits on the
        // other side, b sits on this side, or either was already exchanged; an object under two
        // names is exchanged the first time and moved the second.
        if (!a || !b || a == b || theirs_.count(a) || mine_.count(b) || done_.count(a) ||
            done_.count(b))
            return false;
        done_.insert(a);
        done_.insert(b);
        return true;
    }

  private:
    std::set<const Spec*> mine_, theirs_, done_;
};

template <class Spec>
std::set<const Spec*> values_of(const std::map<std::string, std::shared_ptr<Spec>>& map) {
    std::set<const Spec*> result;
    for (const auto& [name, spec] : map) result.insert(spec.get());
    return result;
}

// Entries found under one name on both sides exchange their contents where the guard allows and
// their objects otherwise; entries on one side only move to the other. Afterwards `mine` holds
// exactly the names `theirs` held before.
template <class Spec, class Exchange>
void exchange_named(std::map<std::string, std::shared_ptr<Spec>>& mine,
                    std::map<std::string, std::shared_ptr<Spec>>& theirs, Exchange exchange) {
    // The guard is built before the loop; the maps themselves are only replaced at the end.
    ExchangeGuard<Spec> guard(values_of(mine), values_of(theirs));
    std::map<std::string, std::shared_ptr<Spec>> new_mine;
    std::map<std::string, std::shared_ptr<Spec>> new_theirs;
    for (auto& [name, theirs_spec] : theirs) {
        auto found = mine.find(name);
        // A name found only in theirs moves its object to mine.
        if (found == mine.end()) {
            new_mine.emplace(name, theirs_spec);
        } else if (guard.take(found->second.get(), theirs_spec.get())) {
            // Each object stays where it was and only the contents move: mine keeps its own
            // object, now holding the other side's contents, so outside pointers to it see the new
            // values.
            exchange(*found->second, *theirs_spec);
            new_mine.emplace(name, found->second);
            new_theirs.emplace(name, theirs_spec);
        } else {
            // A refused pair swaps the objects themselves between the maps.
            new_mine.emplace(name, theirs_spec);
            new_theirs.emplace(name, found->second);
        }
    }
    // Names found only in mine move to theirs unchanged.
    for (auto& [name, spec] : mine)
        if (!theirs.count(name)) new_theirs.emplace(name, spec);
    mine.swap(new_mine);
    theirs.swap(new_theirs);
}

// Every listed field is swapped, properties included, while both objects keep their identities.
void exchange_layer_specs(LayerSpec& a, LayerSpec& b) {
    std::swap(a.layer, b.layer);
    std::swap(a.description, b.description);
    std::swap(a.color, b.color);
    std::swap(a.pattern, b.pattern);
    std::swap(a.conductive, b.conductive);
    std::swap(a.device_marker, b.device_marker);
    std::swap(a.properties, b.properties);
}

void exchange_port_specs(PortSpec& a, PortSpec& b) { a.swap_contents(b); }

}  // namespace

void Technology::replace_contents(Technology& other) {
    if (&other == this) return;
    std::swap(name, other.name);
    std::swap(version, other.version);

    exchange_named(layers, other.layers, exchange_layer_specs);

    // Pointer sets for both sides are gathered before anything is swapped; the mask sets skip null
    // extrusion entries but may hold a null mask, which take rejects.
    std::set<const ExtrusionSpec*> my_specs(
        [this] {
            std::set<const ExtrusionSpec*> r;
            for (const auto& e : extrusion_specs) r.insert(e.get());
            return r;
        }());
    std::set<const ExtrusionSpec*> their_specs;
    std::set<const MaskSpec*> my_masks, their_masks;
    for (const auto& e : other.extrusion_specs) {
        their_specs.insert(e.get());
        if (e) their_masks.insert(e->mask_spec.get());
    }
    for (const auto& e : extrusion_specs)
        if (e) my_masks.insert(e->mask_spec.get());
    ExchangeGuard<ExtrusionSpec> spec_guard(std::move(my_specs), std::move(their_specs));
    ExchangeGuard<MaskSpec> mask_guard(std::move(my_masks), std::move(their_masks));
    // Entries pair up by position up to the shorter length; 3 and 5 entries give common = 3.
    size_t common = std::min(extrusion_specs.size(), other.extrusion_specs.size());
    for (size_t i = 0; i < common; ++i) {
        ExtrusionSpec* a = extrusion_specs[i].get();
        ExtrusionSpec* b = other.extrusion_specs[i].get();
        if (!spec_guard.take(a, b)) {
            // A refused pair swaps the shared pointers in the two vectors instead of their
            // contents.
            std::swap(extrusion_specs[i], other.extrusion_specs[i]);
            continue;
        }
        // An accepted pair swaps its contents field by field, and its masks pass through their own
        // guard, so a mask shared by two extrusions is exchanged once and moved afterwards.
        std::swap(a->media, b->media);
        std::swap(a->limits, b->limits);
        std::swap(a->sidewall_angle, b->sidewall_angle);
        std::swap(a->reference, b->reference);
        if (mask_guard.take(a->mask_spec.get(), b->mask_spec.get()))
            a->mask_spec->swap_contents(*b->mask_spec);
        else
            std::swap(a->mask_spec, b->mask_spec);
        std::swap(a->properties, b->properties);
    }
    // The longer side's tail moves across: with 3 and 5 entries, other's entries 3 and 4 are
    // appended here and other shrinks to 3.
    if (extrusion_specs.size() > common) {
        for (size_t i = common; i < extrusion_specs.size(); ++i)
            other.extrusion_specs.push_back(std::move(extrusion_specs[i]));
        extrusion_specs.resize(common);
    } else if (other.extrusion_specs.size() > common) {
        for (size_t i = common; i < other.extrusion_specs.size(); ++i)
            extrusion_specs.push_back(std::move(other.extrusion_specs[i]));
        other.extrusion_specs.resize(common);
    }

    // Ports go through the same name-based exchange as layers.
    exchange_named(ports, other.ports, exchange_port_specs);

    // The remaining members are plain values or single pointers and are swapped whole.
    connected_layers.swap(other.connected_layers);
    std::swap(background_media, other.background_media);
    parametric_data.swap(other.parametric_data);
    properties.swap(other.properties);
}

std::string Technology::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        // The short form is the name, or "Unnamed technology", followed by the version when one is
        // set.
        out << (name.empty() ? std::string("Unnamed technology") : name);
        if (!version.empty()) out << " " << version;
        return out.str();
    }
    out << "Technology(name=\"" << name << "\", version=\"" << version << "\", layers={";
    bool first = true;
    for (const auto& [layer_name, spec] : layers) {
        if (!first) out << ", ";
        first = false;
        // A null layer spec prints as None, as do null extrusion and port entries below.
        out << "\"" << layer_name << "\": " << (spec ? spec->to_string(true) : "None");
    }
    out << "}, extrusion_specs=[";
    first = true;
    for (const auto& spec : extrusion_specs) {
        if (!first) out << ", ";
        first = false;
        out << (spec ? spec->to_string(true) : "None");
    }
    out << "], ports={";
    first = true;
    for (const auto& [port_name, spec] : ports) {
        if (!first) out << ", ";
        first = false;
        out << "\"" << port_name << "\": " << (spec ? spec->to_string(true) : "None");
    }
    out << "}, connected_layers={";
    first = true;
    for (const auto& [a, b] : connected_layers) {
        if (!first) out << ", ";
        first = false;
        out << "((" << a.layer << ", " << a.datatype << "), (" << b.layer << ", " << b.datatype
            << "))";
    }
    out << "}, background_medium=" << background_media.to_string(true) << ")";
    return out.str();
}

namespace {

template <class Spec>
bool maps_equal(const std::map<std::string, std::shared_ptr<Spec>>& a,
                const std::map<std::string, std::shared_ptr<Spec>>& b) {
    if (a.size() != b.size()) return false;
    // Both maps are ordered by name, so a lockstep walk compares entries pairwise; null equals
    // only null and non-null specs compare by value.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        if (!i->second || !j->second) {
            if (i->second || j->second) return false;
        } else if (!(*i->second == *j->second)) {
            return false;
        }
    }
    return true;
}

bool extrusion_specs_equal(const ExtrusionSpec& a, const ExtrusionSpec& b) {
    if (&a == &b) return true;
    if (a.limits != b.limits || a.reference != b.reference) return false;
    // The sidewall angle is compared within 1e-16; masks compare like map entries, and media are
    // compared last.
    if (!(std::fabs(a.sidewall_angle - b.sidewall_angle) < 1e-16)) return false;
    if (!a.mask_spec || !b.mask_spec) {
        if (a.mask_spec || b.mask_spec) return false;
    } else if (!(*a.mask_spec == *b.mask_spec)) {
        return false;
    }
    return a.media.equals(b.media);
}

}  // namespace

bool Technology::operator==(const Technology& other) const {
    if (this == &other) return true;
    if (name != other.name || version != other.version) return false;
    // The cheap size check runs before the map comparisons.
    if (extrusion_specs.size() != other.extrusion_specs.size()) return false;
    if (!maps_equal(layers, other.layers)) return false;
    if (!maps_equal(ports, other.ports)) return false;
    if (connected_layers != other.connected_layers) return false;
    if (!background_media.equals(other.background_media)) return false;
    for (size_t i = 0; i < extrusion_specs.size(); ++i) {
        const auto& a = extrusion_specs[i];
        const auto& b = other.extrusion_specs[i];
        if (!a || !b) {
            if (a || b) return false;
        } else if (!extrusion_specs_equal(*a, *b)) {
            return false;
        }
    }
    // Pointers that are equal, including both null, mean equal data; exactly one null means
    // unequal.
    if (parametric_data == other.parametric_data) return true;
    if (!parametric_data || !other.parametric_data) return false;
    // A local handler keeps comparison errors away from any caller's handler, and a comparison
    // that reports an error counts as unequal.
    ErrorHandler local;
    bool equal = parametric_data->equals(other.parametric_data, local);
    return equal && local.level < ErrorHandler::error;
}

void Technology::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Technology>& technology,
                   ErrorHandler& error) {
    // Parametric data is serialized first, so a failure sets out to null and returns before any
    // other key is written.
    nlohmann::json parametric = nullptr;
    if (technology->parametric_data &&
        !technology->parametric_data->to_json(parametric, store, error)) {
        error.set_error("Error serializing technology parametric data.");
        out = nullptr;
        return;
    }
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::Technology);
    out["type_version"] = "0.0";
    out["name"] = technology->name;
    out["version"] = technology->version;
    nlohmann::json layers = nlohmann::json::array();
    for (const auto& [name, spec] : technology->layers) {
        // Each layer becomes a [name, spec] pair whose spec stays null when the entry is null;
        // ports are written the same way.
        layers.push_back({name, nullptr});
        if (spec) LayerSpec::to_json(layers.back()[1], store, spec, error);
    }
    out["layers"] = std::move(layers);
    nlohmann::json extrusions = nlohmann::json::array();
    for (const auto& spec : technology->extrusion_specs) {
        // A null extrusion entry is written as null at its position, so positions are preserved.
        extrusions.push_back(nullptr);
        if (spec) ExtrusionSpec::to_json(extrusions.back(), store, spec, error);
    }
    out["extrusion_specs"] = std::move(extrusions);
    nlohmann::json ports = nlohmann::json::array();
    for (const auto& [name, spec] : technology->ports) {
        ports.push_back({name, nullptr});
        if (spec) PortSpec::to_json(ports.back()[1], store, spec, error);
    }
    out["ports"] = std::move(ports);
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [a, b] : technology->connected_layers)
        pairs.push_back({detail::layer_to_json(a), detail::layer_to_json(b)});
    out["connected_layers"] = std::move(pairs);
    out["background_media"] = media_to_json(store, technology->background_media, error);
    out["parametric_data"] = std::move(parametric);
    properties_to_json(out["properties"], store, technology->properties);
}

std::shared_ptr<Technology> Technology::from_json(Store& store, const nlohmann::json& value,
                                                  ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::Technology, error)) return nullptr;
    auto technology = std::make_shared<Technology>();
    technology->name = value.at("name").get<std::string>();
    technology->version = value.at("version").get<std::string>();

    auto found = value.find("connected_layers");
    // connected_layers is read when present and connections otherwise; at() throws when both are
    // missing.
    const auto& pairs = found != value.end() ? *found : value.at("connections");
    for (const auto& pair : pairs.get_ref<const nlohmann::json::array_t&>()) {
        // The first pass rejects a self-connection by comparing raw JSON before any layer is
        // parsed; the second pass checks the parsed layers again, in case different JSON values
        // name the same layer.
        if (pair.at(0) == pair.at(1)) {
            error.set_error("A layer connection cannot name the same layer twice.");
            return nullptr;
        }
    }
    for (const auto& pair : pairs) {
        Layer a = detail::layer_from_json(pair.at(0));
        Layer b = detail::layer_from_json(pair.at(1));
        if (a == b) {
            error.set_error("A layer connection cannot name the same layer twice.");
            return nullptr;
        }
        // ordered_layer_pair makes a connection listed in both directions appear only once in the
        // set.
        technology->connected_layers.insert(ordered_layer_pair(a, b));
    }

    if (!media_from_json(store, value.at("background_media"), technology->background_media, error))
        return nullptr;

    for (const auto& item : value.at("layers").get_ref<const nlohmann::json::array_t&>()) {
        auto spec = LayerSpec::from_json(store, item.at(1), error);
        // A spec that fails to parse aborts the whole technology; for duplicate names emplace
        // keeps the first.
        if (!spec) return nullptr;
        technology->layers.emplace(item.at(0).get<std::string>(), std::move(spec));
    }
    for (const auto& item : value.at("extrusion_specs").get_ref<const nlohmann::json::array_t&>()) {
        auto spec = ExtrusionSpec::from_json(store, item, error);
        if (!spec) return nullptr;
        technology->extrusion_specs.push_back(std::move(spec));
    }
    for (const auto& item : value.at("ports").get_ref<const nlohmann::json::array_t&>()) {
        auto spec = PortSpec::from_json(store, item.at(1), error);
        if (!spec) return nullptr;
        technology->ports.emplace(item.at(0).get<std::string>(), std::move(spec));
    }
    const auto& parametric = value.at("parametric_data");
    if (!parametric.is_null()) {
        auto& prototype = config.parametric_data_prototype;
        // Parametric data can only be read through the configured prototype; without one, data
        // present in the file is reported as an error.
        technology->parametric_data = prototype ? prototype->from_json(parametric, store, error)
                                                : nullptr;
        if (!technology->parametric_data) {
            error.set_error("Error parsing technology parametric data.");
            return nullptr;
        }
    }
    // Properties are read last, and a failure there still discards the technology.
    if (!detail::read_json_properties(store, value, *technology, error)) return nullptr;
    return technology;
}

}  // namespace ostra
