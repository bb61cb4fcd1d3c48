// JSON forms of components and references. A component's technology and a reference's component
// are filed separately and named by key; everything else a component holds is embedded.

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "circuit/model.hpp"
#include "component/component.hpp"
#include "component/detail/hierarchy_walk.hpp"
#include "component/update_kwargs.hpp"
#include "core/codec/json_store.hpp"
#include "core/config_data.hpp"
#include "core/parametric_data.hpp"
#include "core/properties.hpp"
#include "core/structure.hpp"
#include "core/structure_dispatch.hpp"
#include "geometry/label.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

using nlohmann::json;

json properties_json(Store& store, const BaseType& object) {
    json value;
    Properties::to_json(value, store, object.properties);
    return value;
}

// Files the components below `component` bottom-up so that nested filing stays shallow;
// refuses cycles.
bool add_dependencies_first(Store& store, const Component& component, ErrorHandler& error) {
    // A component counts as filed once its key has a JSON text in the store. `key()` is called
    // through `const_cast` because it is not a const member.
    auto filed = [&](const Component* c) {
        return store.json_texts.count(const_cast<Component*>(c)->key()) > 0;
    };
    std::vector<const Component*> order;
    // The walk lists components below `component` before the components that hold them. Filing in
    // this order means each child is already stored when its parent's references name it.
    if (!detail::hierarchy_post_order(component, order, &error, filed)) return false;
    for (const Component* c : order) {
        // The root is skipped because the caller is the one storing it. Adding it here would enter
        // `Component::to_json` for it a second time.
        if (c == &component) continue;
        // `shared_from_this` needs every component in the hierarchy to be owned by a
        // `std::shared_ptr`.
        store.add_object(const_cast<Component*>(c)->shared_from_this(), false, error);
        if (error.failed()) return false;
    }
    return true;
}

}  // namespace

void Component::to_json(json& out, Store& store, const std::shared_ptr<Component>& component,
                        ErrorHandler& error) {
    // `out` is reset first so that any early return leaves it null rather than holding a previous
    // value.
    out = nullptr;
    const Component& c = *component;
    // The technology is written as a store key further down. A component without one has nothing
    // to name.
    if (!c.technology) {
        error.set_error("Component '" + c.name + "' has no technology and cannot be stored.");
        return;
    }
    // Dependencies are stored before the references are written. Each `Reference::to_json` then
    // finds its component already filed instead of filing it in a nested call.
    if (!add_dependencies_first(store, c, error)) return;

    json references = json::array();
    for (const auto& reference : c.references) {
        json value;
        // A null reference still takes a slot, as JSON null. This keeps array positions equal to
        // the positions in `c.references`, which connections and nets use as indices.
        if (reference) Reference::to_json(value, store, reference, error);
        references.push_back(std::move(value));
    }

    // Each map entry becomes a `[layer, elements]` pair, and an empty list is written as null
    // rather than `[]`. For example, a layer with no structures gives `[layer, null]`. The reader
    // still creates the layer's entry for it, with an empty list.
    auto layer_entries = [&](const auto& map, auto&& element_json) {
        json result = json::array();
        for (const auto& [layer, list] : map) {
            json elements;
            if (!list.empty()) {
                elements = json::array();
                for (const auto& element : list) elements.push_back(element_json(element));
            }
            result.push_back(json::array({detail::layer_to_json(layer), std::move(elements)}));
        }
        return result;
    };
    json structures = layer_entries(c.structures, [&](const std::shared_ptr<Structure>& s) {
        return s ? structure_to_json(store, s, error) : json();
    });
    json labels = layer_entries(c.labels, [&](const std::shared_ptr<Label>& l) {
        json value;
        if (l) Label::to_json(value, store, l, error);
        return value;
    });

    // Reverse map from spec pointer to its name in the technology. Ports that share a technology
    // spec are stored by name instead of embedding the spec. If two names share one spec, the one
    // visited last wins.
    std::unordered_map<const PortSpec*, std::string> spec_names;
    for (const auto& [name, spec] : c.technology->ports) spec_names[spec.get()] = name;
    json ports = json::array();
    for (const auto& [name, port] : c.ports) {
        json value;
        if (port) {
            Port::to_json(value, store, port, error);
            auto found = spec_names.find(port->spec.get());
            // The embedded spec that `Port::to_json` wrote is replaced by the name string. The
            // reader looks a string up in the technology and parses anything else as an embedded
            // spec.
            if (found != spec_names.end() && value.is_object()) value["spec"] = found->second;
        }
        ports.push_back(json::array({name, std::move(value)}));
    }
    // 3D ports go into the same `ports` array. The reader tells them apart by their type tag:
    // anything not tagged `Port` is read as a `Port3D`.
    for (const auto& [name, port] : c.port3ds) {
        json value;
        if (port) Port3D::to_json(value, store, port, error);
        ports.push_back(json::array({name, std::move(value)}));
    }
    json terminals = json::array();
    for (const auto& [name, terminal] : c.terminals) {
        json value;
        if (terminal) Terminal::to_json(value, store, terminal, error);
        terminals.push_back(json::array({name, std::move(value)}));
    }
    json models = json::array();
    for (const auto& [name, model] : c.models) {
        json value;
        if (model) Model::to_json(value, store, model, error);
        models.push_back(json::array({name, std::move(value)}));
    }

    // Position of each reference in `c.references`. If the same pointer appears twice, it maps to
    // its later position.
    std::unordered_map<const Reference*, uint64_t> index;
    for (std::size_t i = 0; i < c.references.size(); ++i) index[c.references[i].get()] = i;
    json connections = json::array();
    for (const VirtualConnection& v : c.virtual_connections) {
        auto a = v.reference0 ? index.find(v.reference0.get()) : index.end();
        auto b = v.reference1 ? index.find(v.reference1.get()) : index.end();
        // A connection whose end is null or not among this component's references is left out of
        // the output, and no error is set.
        if (a == index.end() || b == index.end()) continue;
        connections.push_back(json::array(
            {json{{"port_name", v.port_name0}, {"reference", a->second}, {"repetition_index", v.repetition_index0}},
             json{{"port_name", v.port_name1}, {"reference", b->second}, {"repetition_index", v.repetition_index1}}}));
    }
    json nets = json::array();
    for (const auto& net : c.virtual_nets) {
        json members = json::array();
        for (const VirtualNetMember& member : net) {
            json value{{"terminal_name", member.terminal_name}};
            // `port_name` is omitted when empty. The reader defaults it to an empty string and
            // `repetition_index` to 0, so the round trip is unchanged.
            if (!member.port_name.empty()) value["port_name"] = member.port_name;
            if (member.reference) {
                auto found = index.find(member.reference.get());
                if (found == index.end()) {
                    error.set_error("A net references a Reference that is not present in component '" +
                                    c.name + "'.");
                    // Unlike connections, a net member naming a foreign reference fails the whole
                    // component, and `out` stays null.
                    return;
                }
                value["reference"] = found->second;
                value["repetition_index"] = member.repetition_index;
            }
            members.push_back(std::move(value));
        }
        nets.push_back(std::move(members));
    }
    json parametric;
    // Parametric data stays JSON null when the component has none. The reader treats null as
    // absent.
    if (c.parametric_data && !c.parametric_data->to_json(parametric, store, error)) {
        error.set_error("Error serializing component parametric data.");
        return;
    }
    std::string technology_key = store.add_object(c.technology, false, error);

    // `out` becomes an object only here, after the checks above that return early.
    out = json::object();
    out["type"] = static_cast<int>(TypeTag::Component);
    out["type_version"] = "0.0";
    out["name"] = c.name;
    out["technology"] = technology_key;
    out["references"] = std::move(references);
    out["structures"] = std::move(structures);
    out["labels"] = std::move(labels);
    out["ports"] = std::move(ports);
    out["terminals"] = std::move(terminals);
    out["models"] = std::move(models);
    out["active_optical_model_name"] = c.active_optical_model_name;
    out["active_electrical_model_name"] = c.active_electrical_model_name;
    out["virtual_connections"] = std::move(connections);
    out["virtual_nets"] = std::move(nets);
    out["parametric_data"] = std::move(parametric);
    out["properties"] = properties_json(store, c);
}

namespace {

// Nesting of object rebuilding from which the component reader reads ahead.
constexpr int read_ahead_depth = 64;

// The keys of the components that the references of a component's JSON place; malformed
// entries are left to the reader, which reports them.
std::vector<std::string> referenced_keys(const json& value) {
    std::vector<std::string> keys;
    auto references = value.find("references");
    if (references == value.end() || !references->is_array()) return keys;
    for (const json& element : *references) {
        if (!element.is_object()) continue;
        auto key = element.find("component");
        // Only string `component` fields are collected. Any other shape is skipped here and
        // reported when the reference itself is read.
        if (key != element.end() && key->is_string()) keys.push_back(key->get<std::string>());
    }
    return keys;
}

// Rebuilds the components below a component's JSON that are not rebuilt yet, bottom-up and
// without recursion, so that deep hierarchies rebuild with shallow nesting.
bool read_components_ahead(Store& store, const json& value, ErrorHandler& error) {
    // Each stack frame holds one component's referenced keys and the position of the next key to
    // visit. When a frame runs out it is popped, and the key that opened it is appended to
    // `order`. That key sits at `parent_next - 1`, because `next` was advanced before pushing. For
    // example, root refs [A], A refs [B], B refs []: this gives order B, A. The root itself is
    // never appended.
    std::vector<std::string> order;
    std::unordered_set<std::string> seen;
    std::vector<std::pair<std::vector<std::string>, std::size_t>> stack;
    stack.emplace_back(referenced_keys(value), 0);
    while (!stack.empty()) {
        auto& [keys, next] = stack.back();
        if (next == keys.size()) {
            stack.pop_back();
            if (!stack.empty()) {
                auto& [parent_keys, parent_next] = stack.back();
                order.push_back(parent_keys[parent_next - 1]);
            }
            continue;
        }
        const std::string& key = keys[next++];
        auto stored = store.parsed_data.find(key);
        // Skipped keys are those already rebuilt, those with no parsed data (left for `get_object`
        // to report), and repeats. Skipping repeats means shared children are rebuilt once and
        // cycles cannot loop here.
        if (store.objects.count(key) || stored == store.parsed_data.end() ||
            !seen.insert(key).second) {
            continue;
        }
        stack.emplace_back(referenced_keys(stored->second), 0);
    }
    for (const std::string& key : order)
        if (!store.get_object<Component>(key, true, "Component", error)) return false;
    return true;
}

}  // namespace

std::shared_ptr<Component> Component::from_json(Store& store, const json& value,
                                                ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::Component, error)) return nullptr;
    // Reading ahead starts only once the store's read depth reaches `read_ahead_depth`. Below
    // that, components referenced by this one are rebuilt through nested `Reference::from_json`
    // calls.
    if (store.read_depth >= read_ahead_depth && !read_components_ahead(store, value, error))
        return nullptr;
    std::string name = value.at("name").get<std::string>();
    std::string technology_key = value.at("technology").get<std::string>();
    // The technology is fetched by key before the component is built. Port specs written by name
    // are resolved against it below.
    auto technology = store.get_object<Technology>(technology_key, true, "Technology", error);
    if (!technology) return nullptr;
    auto component = std::make_shared<Component>(name, technology);
    Component& c = *component;
    c.active_optical_model_name = value.at("active_optical_model_name").get<std::string>();
    c.active_electrical_model_name = value.at("active_electrical_model_name").get<std::string>();
    // References are read first because virtual connections and nets refer to them by position in
    // this list.
    for (const json& element : value.at("references")) {
        auto reference = Reference::from_json(store, element, error);
        if (!reference) return nullptr;
        c.references.push_back(std::move(reference));
    }
    for (const json& entry : value.at("structures")) {
        // `operator[]` creates the layer's entry even when its elements are null. This matches the
        // writer, which stores an empty list as null.
        auto& list = c.structures[detail::layer_from_json(entry.at(0))];
        const json& elements = entry.at(1);
        if (elements.is_null()) continue;
        for (const json& element : elements) {
            auto structure = structure_from_json(store, element, error);
            if (!structure) return nullptr;
            list.push_back(std::move(structure));
        }
    }
    for (const json& entry : value.at("labels")) {
        auto& list = c.labels[detail::layer_from_json(entry.at(0))];
        const json& elements = entry.at(1);
        if (elements.is_null()) continue;
        for (const json& element : elements) {
            auto label = Label::from_json(store, element, error);
            if (!label) return nullptr;
            list.push_back(std::move(label));
        }
    }
    for (const json& entry : value.at("ports")) {
        std::string port_name = entry.at(0).get<std::string>();
        const json& port_value = entry.at(1);
        // Only entries tagged `Port` are rebuilt field by field, so that a spec written as a
        // technology name can be resolved. Every other entry is handed to `Port3D::from_json`.
        if (port_value.at("type").get<int64_t>() == static_cast<int64_t>(TypeTag::Port)) {
            const json& spec_value = port_value.at("spec");
            std::shared_ptr<PortSpec> spec;
            if (spec_value.is_string()) {
                std::string spec_name = spec_value.get<std::string>();
                auto found = technology->ports.find(spec_name);
                // A spec name missing from the technology fails the component rather than leaving
                // the port without a spec.
                if (found == technology->ports.end()) {
                    error.set_error("Port spec '" + spec_name + "' not found in technology.");
                    return nullptr;
                }
                spec = found->second;
            } else {
                spec = PortSpec::from_json(store, spec_value, error);
                if (!spec) return nullptr;
            }
            Vector2i center = detail::vector2i_from_json(port_value.at("center"));
            double direction = port_value.at("input_direction").get<double>();
            int64_t bend_radius = port_value.at("bend_radius").get<int64_t>();
            bool extended = detail::bool_from_json(port_value.at("extended"));
            bool inverted = detail::bool_from_json(port_value.at("inverted"));
            auto port = make_port(center, direction, bend_radius, spec, extended, inverted);
            if (!detail::read_json_properties(store, port_value, *port, error)) return nullptr;
            c.ports[port_name] = std::move(port);
        } else {
            auto port = Port3D::from_json(store, port_value, error);
            if (!port) return nullptr;
            c.port3ds[port_name] = std::move(port);
        }
    }
    for (const json& entry : value.at("terminals")) {
        auto terminal = Terminal::from_json(store, entry.at(1), error);
        if (!terminal) return nullptr;
        // A later entry with the same name replaces an earlier one. The same holds for models and
        // ports.
        c.terminals[entry.at(0).get<std::string>()] = std::move(terminal);
    }
    for (const json& entry : value.at("models")) {
        auto model = Model::from_json(store, entry.at(1), error);
        if (!model) return nullptr;
        c.models[entry.at(0).get<std::string>()] = std::move(model);
    }
    for (const json& entry : value.at("virtual_connections")) {
        VirtualConnection v;
        for (int end = 0; end < 2; ++end) {
            const json& e = entry.at(end);
            // The index is a position in the references array. With 3 references, index 3 and
            // above are rejected.
            uint64_t index = e.at("reference").get<uint64_t>();
            if (index >= c.references.size()) {
                error.set_error("Virtual connection reference index out of range: " +
                                std::to_string(index));
                return nullptr;
            }
            (end == 0 ? v.reference0 : v.reference1) = c.references[index];
            (end == 0 ? v.port_name0 : v.port_name1) = e.at("port_name").get<std::string>();
            (end == 0 ? v.repetition_index0 : v.repetition_index1) =
                e.at("repetition_index").get<uint64_t>();
        }
        c.virtual_connections.push_back(std::move(v));
    }
    // `virtual_nets` may be absent, unlike the other keys read with `at`, which throw when
    // missing.
    if (value.contains("virtual_nets")) {
        for (const json& net_value : value.at("virtual_nets")) {
            std::vector<VirtualNetMember> net;
            for (const json& m : net_value) {
                VirtualNetMember member;
                if (m.contains("reference")) {
                    uint64_t index = m.at("reference").get<uint64_t>();
                    if (index >= c.references.size()) {
                        error.set_error("Net reference index out of range: " + std::to_string(index));
                        return nullptr;
                    }
                    member.reference = c.references[index];
                }
                member.terminal_name = m.at("terminal_name").get<std::string>();
                member.repetition_index = m.value("repetition_index", uint64_t{0});
                member.port_name = m.value("port_name", std::string());
                net.push_back(std::move(member));
            }
            c.virtual_nets.push_back(std::move(net));
        }
    }
    const json& parametric = value.at("parametric_data");
    if (!parametric.is_null()) {
        // Parametric data can only be rebuilt through the configured prototype. With no prototype,
        // a non-null value leaves `parametric_data` empty and reading fails below.
        if (config.parametric_data_prototype)
            c.parametric_data = config.parametric_data_prototype->from_json(parametric, store, error);
        if (!c.parametric_data) {
            error.set_error("Error parsing component parametric data.");
            return nullptr;
        }
    }
    if (!detail::read_json_properties(store, value, c, error)) return nullptr;
    return component;
}

void Reference::to_json(json& out, Store& store, const std::shared_ptr<Reference>& reference,
                        ErrorHandler& error) {
    // `out` stays null if the update kwargs fail to serialize.
    out = nullptr;
    const Reference& r = *reference;
    json update;
    if (r.update_kwargs && !r.update_kwargs->to_json(update, store, error)) {
        error.set_error("Error serializing reference update kwargs.");
        return;
    }
    out = json::object();
    out["type"] = static_cast<int>(TypeTag::Reference);
    out["type_version"] = "0.0";
    // The referenced component is filed separately and named by its store key.
    // `Component::to_json` has usually stored it already, through `add_dependencies_first`.
    out["component"] = store.add_object(r.component, false, error);
    out["origin"] = detail::vector2i_to_json(r.origin);
    out["rotation"] = r.rotation;
    out["scaling"] = r.scaling;
    // Reflection is written as 1 or 0 and read back with `bool_from_json`.
    out["x_reflection"] = r.x_reflection ? 1 : 0;
    out["columns"] = r.repetition.columns;
    out["rows"] = r.repetition.rows;
    out["spacing"] = detail::vector2i_to_json(r.repetition.spacing);
    out["update_kwargs"] = std::move(update);
    out["properties"] = properties_json(store, r);
}

std::shared_ptr<Reference> Reference::from_json(Store& store, const json& value,
                                                ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::Reference, error)) return nullptr;
    Repetition repetition;
    repetition.columns = value.at("columns").get<uint32_t>();
    repetition.rows = value.at("rows").get<uint32_t>();
    repetition.spacing = detail::vector2i_from_json(value.at("spacing"));
    // Fetching the component may rebuild it from parsed data. A failure is only acted on after the
    // plain fields are read, at the null check below.
    auto component = store.get_object<Component>(value.at("component").get<std::string>(), true,
                                                 "Component", error);
    Vector2i origin = detail::vector2i_from_json(value.at("origin"));
    double rotation = value.at("rotation").get<double>();
    double scaling = value.at("scaling").get<double>();
    bool reflection = detail::bool_from_json(value.at("x_reflection"));
    if (!component) return nullptr;
    auto reference = std::make_shared<Reference>(std::move(component), origin, rotation, scaling,
                                                 reflection, repetition);
    const json& update = value.at("update_kwargs");
    // As with parametric data, a non-null value needs the configured prototype. Without one the
    // reference fails to load.
    if (!update.is_null()) {
        if (config.update_kwargs_prototype)
            reference->update_kwargs = config.update_kwargs_prototype->from_json(update, store, error);
        if (!reference->update_kwargs) {
            error.set_error("Error parsing reference's update kwargs.");
            return nullptr;
        }
    }
    // Properties are read last, onto the fully built reference.
    if (!detail::read_json_properties(store, value, *reference, error)) return nullptr;
    return reference;
}

}  // namespace ostra
