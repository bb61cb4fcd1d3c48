/*
 * Implements Component editing: numbered auto-naming, renaming and removal of ports, 3D ports,
 * terminals and models, and removal of structures, labels and references together with the virtual
 * connections and nets that use them. Ports and 3D ports share one namespace, which add_port,
 * add_port3d, PortAutoNamer and rename_across keep. The destructor frees long chains of referenced
 * components with an explicit stack instead of nested destructor calls. Iterative walks check for
 * reference cycles and emptiness. s_matrix and setup_time_stepper pick the electrical or optical
 * active model from the frequency and hand the work to it.
 */
#include "component/component.hpp"

#include <algorithm>
#include <unordered_set>

#include "circuit/model.hpp"
#include "core/structure.hpp"
#include "geometry/label.hpp"
#include "core/parametric_data.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

Component::Component(std::string name_, std::shared_ptr<Technology> technology_)
    : BaseType(TypeTag::Component), name(std::move(name_)), technology(std::move(technology_)) {}

namespace {

// Moves out the components that only `c` keeps alive, so that they are destroyed one after the
// other instead of recursively (a chain of any depth is released without deep recursion).
void release_references(Component& c, std::vector<std::shared_ptr<Component>>& pending) {
    // Virtual connections and nets hold their own shared pointers to references; clearing them
    // first lets use_count below see only the pointer held in references.
    c.virtual_connections.clear();
    c.virtual_nets.clear();
    // A component is queued only when both its reference and the component itself are held solely
    // here; anything still shared elsewhere is left to its other owners.
    for (auto& reference : c.references)
        if (reference && reference.use_count() == 1 && reference->component &&
            reference->component.use_count() == 1)
            pending.push_back(std::move(reference->component));
    c.references.clear();
}

}  // namespace

Component::~Component() {
    std::vector<std::shared_ptr<Component>> pending;
    release_references(*this, pending);
    // Each popped component is stripped in turn, which queues its own sole-owned children. When
    // next goes out of scope, the component it destroys has no references left, so destructors
    // never nest.
    while (!pending.empty()) {
        std::shared_ptr<Component> next = std::move(pending.back());
        pending.pop_back();
        release_references(*next, pending);
    }
}

std::shared_ptr<Component> make_component(const std::string& name,
                                          std::shared_ptr<Technology> technology) {
    return std::make_shared<Component>(name, std::move(technology));
}

std::string Component::key() {
    // Without a PDA id the key comes from uuid_string() at each call.
    if (!pda_id.empty()) return pda_id;
    return uuid_string();
}

void Component::add_port(std::shared_ptr<Port> port, const std::string& port_name) {
    // A name lives in at most one of ports and port3ds, so storing a port removes any 3D port of
    // the same name.
    ports[port_name] = std::move(port);
    port3ds.erase(port_name);
}

void Component::add_port3d(std::shared_ptr<Port3D> port, const std::string& port_name) {
    // Removes any planar port of the same name, for the same reason as add_port.
    port3ds[port_name] = std::move(port);
    ports.erase(port_name);
}

std::string Component::add_port_auto(std::shared_ptr<Port> port) {
    return PortAutoNamer(*this).add(std::move(port));
}

PortAutoNamer::PortAutoNamer(Component& component) : component_(component) {
    // Counts the existing ports once. Null entries are skipped, and every 3D port counts as
    // optical.
    for (const auto& [key, value] : component.ports)
        if (value) ++(value->is_electrical() ? electrical_ : optical_);
    optical_ += component.port3ds.size();
}

std::string PortAutoNamer::add(std::shared_ptr<Port> port) {
    const bool electrical = port->is_electrical();
    uint64_t& count = electrical ? electrical_ : optical_;
    uint64_t n = count;
    const char* prefix = electrical ? "E" : "P";
    std::string port_name = prefix + std::to_string(n);
    // Starts at the count of ports of the same kind and steps past names taken in either map.
    // Example: with electrical ports E0 and E2 the count is 2, so E2 is tried, found taken, and E3
    // is used.
    while (component_.ports.count(port_name) || component_.port3ds.count(port_name))
        port_name = prefix + std::to_string(++n);
    component_.ports[port_name] = std::move(port);
    // The count grows by one, not to n, so the next addition probes again from the count.
    ++count;
    return port_name;
}

std::string Component::add_port3d_auto(std::shared_ptr<Port3D> port) {
    // 3D ports share the optical P sequence: the count is all 3D ports plus the non-electrical
    // planar ports, and the name must be free in both maps.
    uint64_t n = port3ds.size();
    for (const auto& [key, value] : ports)
        if (value && !value->is_electrical()) ++n;
    std::string port_name = "P" + std::to_string(n);
    while (ports.count(port_name) || port3ds.count(port_name)) port_name = "P" + std::to_string(++n);
    port3ds[port_name] = std::move(port);
    return port_name;
}

void Component::add_terminal(std::shared_ptr<Terminal> terminal, const std::string& terminal_name,
                             bool add_structure, const Layer& layer) {
    auto it = terminals.find(terminal_name);
    if (it == terminals.end()) {
        it = terminals.emplace(terminal_name, terminal).first;
    } else {
        // Only with add_structure is the replaced terminal's structure removed, by address, from
        // every layer; without the flag, structures stays untouched.
        if (add_structure && it->second && it->second->structure)
            remove_structures({it->second->structure.get()});
        it->second = terminal;
    }
    if (add_structure && terminal) structures[layer].push_back(terminal->structure);
}

std::string Component::add_terminal_auto(std::shared_ptr<Terminal> terminal, bool add_structure,
                                         const Layer& layer) {
    // Starts at the terminal count; with T0 and T2 present, T2 is tried, found taken, and T3 is
    // used.
    uint64_t n = terminals.size();
    std::string terminal_name = "T" + std::to_string(n);
    while (terminals.count(terminal_name)) terminal_name = "T" + std::to_string(++n);
    // Must run before the move on the next line, which empties terminal.
    if (add_structure && terminal) structures[layer].push_back(terminal->structure);
    terminals[terminal_name] = std::move(terminal);
    return terminal_name;
}

void Component::add_model(std::shared_ptr<Model> model, const std::string& model_name,
                          bool activate_optical, bool activate_electrical) {
    models[model_name] = std::move(model);
    if (activate_optical) active_optical_model_name = model_name;
    if (activate_electrical) active_electrical_model_name = model_name;
}

std::string Component::add_model_auto(std::shared_ptr<Model> model, bool activate_optical,
                                      bool activate_electrical) {
    // A null model gets the base name "Model". Candidates are base, then base1, base2 and so on;
    // with "Model" and "Model1" taken the result is "Model2".
    std::string base = model ? model->display_name() : std::string("Model");
    std::string model_name = base;
    for (uint64_t k = 1; models.count(model_name); ++k) model_name = base + std::to_string(k);
    add_model(std::move(model), model_name, activate_optical, activate_electrical);
    return model_name;
}

namespace {

// Renames within one map and across to the other; a taken name is exchanged.
template <class A, class B>
void rename_across(std::map<std::string, A>& own, std::map<std::string, B>& other,
                   const std::string& old_name, const std::string& new_name) {
    // old_name must be in own, because it is dereferenced without a check; rename_port calls this
    // only after finding it.
    auto it = own.find(old_name);
    if (old_name == new_name) return;
    auto taken_own = own.find(new_name);
    auto taken_other = other.find(new_name);
    // Clash in the same map: the two values swap and both names remain.
    if (taken_own != own.end()) {
        std::swap(it->second, taken_own->second);
    } else if (taken_other != other.end()) {
        A moved = std::move(it->second);
        own.erase(it);
        own[new_name] = std::move(moved);
        B displaced = std::move(taken_other->second);
        other.erase(taken_other);
        other[old_name] = std::move(displaced);
    } else {
        A moved = std::move(it->second);
        own.erase(it);
        own[new_name] = std::move(moved);
    }
}

}  // namespace

void Component::rename_port(const std::string& old_name, const std::string& new_name) {
    // A name found in neither map is ignored.
    if (ports.count(old_name))
        rename_across(ports, port3ds, old_name, new_name);
    else if (port3ds.count(old_name))
        rename_across(port3ds, ports, old_name, new_name);
}

void Component::rename_terminal(const std::string& old_name, const std::string& new_name) {
    auto it = terminals.find(old_name);
    if (it == terminals.end() || old_name == new_name) return;
    auto taken = terminals.find(new_name);
    // On a clash the two terminals swap; both names still exist, so the nets are left alone.
    if (taken != terminals.end()) {
        std::swap(it->second, taken->second);
        return;
    }
    std::shared_ptr<Terminal> moved = std::move(it->second);
    terminals.erase(it);
    terminals[new_name] = std::move(moved);
    // After a plain rename, each net's boundary members (null reference, empty port name) named
    // old_name are retargeted to new_name. If the net already holds new_name, the old member is
    // dropped as a duplicate, so each name appears at most once per net.
    for (auto& net : virtual_nets) {
        bool has_new = false;
        for (const auto& member : net)
            if (!member.reference && member.port_name.empty() && member.terminal_name == new_name)
                has_new = true;
        std::vector<VirtualNetMember> kept;
        kept.reserve(net.size());
        for (auto& member : net) {
            if (!member.reference && member.port_name.empty() && member.terminal_name == old_name) {
                if (has_new) continue;
                member.terminal_name = new_name;
                has_new = true;
            }
            kept.push_back(std::move(member));
        }
        net = std::move(kept);
    }
    // Nets that fell below two members no longer join anything and are erased.
    std::erase_if(virtual_nets, [](const auto& net) { return net.size() < 2; });
}

void Component::rename_model(const std::string& old_name, const std::string& new_name) {
    if (old_name == new_name) return;
    bool exchanged = false;
    auto it = models.find(old_name);
    // When old_name is not a model, only the active names are updated below.
    if (it != models.end()) {
        auto taken = models.find(new_name);
        if (taken != models.end()) {
            std::swap(it->second, taken->second);
            exchanged = true;
        } else {
            std::shared_ptr<Model> moved = std::move(it->second);
            models.erase(it);
            models[new_name] = std::move(moved);
        }
    }
    // Active names follow the models they name: after an exchange the model that had the new
    // name is active under the old one.
    for (std::string* active : {&active_optical_model_name, &active_electrical_model_name}) {
        if (*active == old_name) {
            *active = new_name;
        } else if (exchanged && *active == new_name) {
            *active = old_name;
        }
    }
}

void Component::remove_terminal(const std::string& terminal_name, bool remove_structure) {
    auto it = terminals.find(terminal_name);
    if (it == terminals.end()) return;
    if (remove_structure && it->second && it->second->structure)
        remove_structures({it->second->structure.get()});
    terminals.erase(it);
}

void Component::remove_model(const std::string& model_name) {
    models.erase(model_name);
    // A cleared active name makes get_active_model return null for that kind until another model
    // is activated.
    if (active_optical_model_name == model_name) active_optical_model_name.clear();
    if (active_electrical_model_name == model_name) active_electrical_model_name.clear();
}

namespace {

// Erases the elements whose address is in set, on every layer or only on *only. Layers left empty
// are erased, so no map entry holds an empty list.
template <class T>
void remove_from_layer(std::map<Layer, std::vector<std::shared_ptr<T>>>& map,
                       const std::unordered_set<const T*>& set, const Layer* only) {
    for (auto it = map.begin(); it != map.end();) {
        if (only && it->first != *only) {
            ++it;
            continue;
        }
        std::erase_if(it->second, [&](const auto& element) { return set.count(element.get()) > 0; });
        if (it->second.empty())
            it = map.erase(it);
        else
            ++it;
    }
}

}  // namespace

void Component::remove_structures(const std::unordered_set<const Structure*>& set) {
    remove_from_layer(structures, set, nullptr);
}

void Component::remove_layer_structures(const std::unordered_set<const Structure*>& set,
                                        const Layer& layer) {
    remove_from_layer(structures, set, &layer);
}

void Component::remove_labels(const std::unordered_set<const Label*>& set) {
    remove_from_layer(labels, set, nullptr);
}

void Component::remove_layer_labels(const std::unordered_set<const Label*>& set,
                                    const Layer& layer) {
    remove_from_layer(labels, set, &layer);
}

void Component::remove_references(const std::unordered_set<const Reference*>& set) {
    // Connections and net members that use the removed references are dropped too, so none of them
    // keeps a removed reference alive.
    std::erase_if(references, [&](const auto& reference) { return set.count(reference.get()) > 0; });
    remove_connections_to(set);
}

void Component::remove_connections_to(const std::unordered_set<const Reference*>& set) {
    std::erase_if(virtual_connections, [&](const VirtualConnection& connection) {
        return set.count(connection.reference0.get()) || set.count(connection.reference1.get());
    });
    for (auto& net : virtual_nets)
        std::erase_if(net, [&](const VirtualNetMember& member) {
            return member.reference && set.count(member.reference.get());
        });
    // A net reduced below two members is erased, as in rename_terminal.
    std::erase_if(virtual_nets, [](const auto& net) { return net.size() < 2; });
}

void Component::swap_contents(Component& other) noexcept {
    if (this == &other) return;
    name.swap(other.name);
    references.swap(other.references);
    structures.swap(other.structures);
    labels.swap(other.labels);
    ports.swap(other.ports);
    port3ds.swap(other.port3ds);
    terminals.swap(other.terminals);
    models.swap(other.models);
    virtual_connections.swap(other.virtual_connections);
    virtual_nets.swap(other.virtual_nets);
    active_optical_model_name.swap(other.active_optical_model_name);
    active_electrical_model_name.swap(other.active_electrical_model_name);
    technology.swap(other.technology);
    parametric_data.swap(other.parametric_data);
    properties.swap(other.properties);
}

bool Component::would_create_cycle(const Component& child) const {
    // Depth-first search over child's references; true when it reaches this component. seen stops
    // shared subcomponents, and cycles already below child, from being walked twice, so the search
    // ends.
    if (&child == this) return true;
    std::vector<const Component*> stack{&child};
    std::unordered_set<const Component*> seen{&child};
    while (!stack.empty()) {
        const Component* current = stack.back();
        stack.pop_back();
        for (const auto& reference : current->references) {
            const Component* next = reference ? reference->component.get() : nullptr;
            if (!next) continue;
            if (next == this) return true;
            if (seen.insert(next).second) stack.push_back(next);
        }
    }
    return false;
}

bool Component::add_reference(std::shared_ptr<Reference> reference, ErrorHandler& error) {
    // A null reference, or one without a component, is appended without a cycle check.
    if (reference && reference->component && would_create_cycle(*reference->component)) {
        error.set_error("Adding this reference would create a reference cycle.");
        return false;
    }
    references.push_back(std::move(reference));
    return true;
}

bool Component::is_empty(bool include_ports) const {
    // The port, 3D port and terminal test applies to this component only. The walk then looks for
    // any non-empty structure or label list anywhere below, and seen makes it end on cycles.
    if (include_ports && (!ports.empty() || !port3ds.empty() || !terminals.empty())) return false;
    std::vector<const Component*> stack{this};
    std::unordered_set<const Component*> seen{this};
    while (!stack.empty()) {
        const Component* current = stack.back();
        stack.pop_back();
        for (const auto& [layer, list] : current->structures)
            if (!list.empty()) return false;
        for (const auto& [layer, list] : current->labels)
            if (!list.empty()) return false;
        for (const auto& reference : current->references) {
            const Component* next = reference ? reference->component.get() : nullptr;
            if (next && seen.insert(next).second) stack.push_back(next);
        }
    }
    return true;
}

std::shared_ptr<Model> Component::get_active_model(bool electrical) const {
    // An empty or unknown active name gives null.
    auto it = models.find(electrical ? active_electrical_model_name : active_optical_model_name);
    return it == models.end() ? nullptr : it->second;
}

namespace {

void report_missing_model(const Component& component, bool electrical, ErrorHandler& error) {
    // Nothing is recorded when the handler is already at error level or above, so an earlier error
    // message is kept.
    if (error.level >= ErrorHandler::error) return;
    error.set_error(std::string(electrical ? "No active electrical model found in component '"
                                           : "No active model found in component '") +
                    component.name + "'.");
}

}  // namespace

bool has_electrical_frequency(const std::vector<double>& frequencies) {
    // Example: {1e9, 2e14} is electrical because 1e9 < 6e12.
    return std::any_of(frequencies.begin(), frequencies.end(),
                       [](double f) { return f < electrical_frequency_limit; });
}

std::shared_ptr<SMatrix> Component::s_matrix(const std::vector<double>& frequencies,
                                             bool show_progress, struct _object* model_kwargs,
                                             ErrorHandler& error) {
    // One electrical frequency anywhere in the sweep selects the electrical model for the whole
    // sweep.
    const bool electrical = has_electrical_frequency(frequencies);
    std::shared_ptr<Model> model = get_active_model(electrical);
    if (!model) {
        report_missing_model(*this, electrical, error);
        return nullptr;
    }
    // shared_from_this needs this component to be owned by a shared_ptr, as make_component
    // provides.
    return model->s_matrix(shared_from_this(), frequencies, show_progress, model_kwargs, error);
}

std::shared_ptr<TimeStepper> Component::setup_time_stepper(double time_step,
                                                           double carrier_frequency,
                                                           bool show_progress,
                                                           struct _object* time_stepper_kwargs,
                                                           ErrorHandler& error) {
    // A positive carrier frequency decides. Otherwise the sampling rate 1/time_step decides, e.g.
    // a time_step of 1e-12 gives 1e12 Hz, which is electrical.
    bool electrical = carrier_frequency > 0 ? carrier_frequency < electrical_frequency_limit
                                            : 1.0 / time_step < electrical_frequency_limit;
    std::shared_ptr<Model> model = get_active_model(electrical);
    if (!model) {
        report_missing_model(*this, electrical, error);
        return nullptr;
    }
    return model->setup_time_stepper(shared_from_this(), show_progress, time_stepper_kwargs, error,
                                      time_step, carrier_frequency);
}

}  // namespace ostra
