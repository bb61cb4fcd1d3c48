// Placed ports and terminals of references, port-to-port connection and pattern queries.

#include <memory>
#include <unordered_map>

#include "component/component.hpp"
#include "core/interrupt.hpp"
#include "core/structure.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_spec.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// Calls `place` once per repetition instance, in the row-major order of `offsets()`, passing the
// reference origin plus that instance's offset as the translation. The result is empty when `item`
// is null or the repetition has no columns or rows.
template <class T, class Place>
std::vector<std::shared_ptr<T>> place_all(const Reference& r, const std::shared_ptr<T>& item,
                                          Place&& place) {
    std::vector<std::shared_ptr<T>> result;
    if (!item) return result;
    for (const Vector2i& offset : r.repetition.offsets()) result.push_back(place(r.origin + offset));
    return result;
}

}  // namespace

// Looks the port up by exact name. Each copy is placed by `Port::transformed` with the instance
// translation and the reference's own reflection, rotation and scaling. A 2 × 3 array therefore
// gives six placed ports.
std::vector<std::shared_ptr<Port>> Reference::get_ports(const std::string& port_name) const {
    if (!component) return {};
    auto it = component->ports.find(port_name);
    if (it == component->ports.end()) return {};
    const Port& port = *it->second;
    return place_all(*this, it->second, [&](const Vector2i& t) {
        return port.transformed(t, x_reflection, rotation, scaling);
    });
}

// Works like `get_ports`, but on the component's 3D ports.
std::vector<std::shared_ptr<Port3D>> Reference::get_ports3d(const std::string& port_name) const {
    if (!component) return {};
    auto it = component->port3ds.find(port_name);
    if (it == component->port3ds.end()) return {};
    const Port3D& port = *it->second;
    return place_all(*this, it->second, [&](const Vector2i& t) {
        return port.transformed(t, x_reflection, rotation, scaling);
    });
}

// Works like `get_ports`, but on the terminals. The same `error` handler is passed to the
// placement of every instance.
std::vector<std::shared_ptr<Terminal>> Reference::get_terminals(const std::string& terminal_name,
                                                                ErrorHandler& error) const {
    if (!component) return {};
    auto it = component->terminals.find(terminal_name);
    if (it == component->terminals.end()) return {};
    const Terminal& terminal = *it->second;
    return place_all(*this, it->second, [&](const Vector2i& t) {
        return terminal.transformed(t, x_reflection, error, rotation, scaling);
    });
}

// Builds one entry per port name of the component, each holding `repetition.size()` placed ports.
// For example, ports "a" and "b" on a 3 × 2 array give two entries of six each. With no instances
// the map stays empty.
std::unordered_map<std::string, std::vector<std::shared_ptr<Port>>> Reference::get_all_ports() const {
    std::unordered_map<std::string, std::vector<std::shared_ptr<Port>>> result;
    if (!component || repetition.size() == 0) return result;
    for (const auto& [name, port] : component->ports) result[name] = get_ports(name);
    return result;
}

std::unordered_map<std::string, std::vector<std::shared_ptr<Port3D>>> Reference::get_all_ports3d()
    const {
    std::unordered_map<std::string, std::vector<std::shared_ptr<Port3D>>> result;
    if (!component || repetition.size() == 0) return result;
    for (const auto& [name, port] : component->port3ds) result[name] = get_ports3d(name);
    return result;
}

// Placement problems for all terminals are collected in the one shared `error`.
std::unordered_map<std::string, std::vector<std::shared_ptr<Terminal>>>
Reference::get_all_terminals(ErrorHandler& error) const {
    std::unordered_map<std::string, std::vector<std::shared_ptr<Terminal>>> result;
    if (!component || repetition.size() == 0) return result;
    for (const auto& [name, terminal] : component->terminals)
        result[name] = get_terminals(name, error);
    return result;
}

// The index is checked against `size()` first, so `offset` itself does not report here. The level
// test below returns null whenever the handler is at error level, including a level reached before
// this call.
std::shared_ptr<Terminal> Reference::get_terminal_instance(const std::string& terminal_name,
                                                           uint64_t index,
                                                           ErrorHandler& error) const {
    if (!component || index >= repetition.size()) return nullptr;
    auto it = component->terminals.find(terminal_name);
    if (it == component->terminals.end() || !it->second) return nullptr;
    // The offset follows row-major order. With 3 columns, index 4 is column 1, row 1, giving
    // (spacing.x, spacing.y).
    Vector2i offset = repetition.offset(index, error);
    if (error.level >= ErrorHandler::error) return nullptr;
    return it->second->transformed(origin + offset, x_reflection, error, rotation, scaling);
}

// With an empty port name, this returns the component's own terminal. Otherwise the terminal is
// asked of the named port through `Port::terminal` and then placed for the one instance.
std::shared_ptr<Terminal> Reference::get_terminal(const std::string& port_name,
                                                  const std::string& terminal_name, uint64_t index,
                                                  ErrorHandler& error) const {
    if (port_name.empty()) return get_terminal_instance(terminal_name, index, error);
    if (!component || index >= repetition.size()) return nullptr;
    auto it = component->ports.find(port_name);
    if (it == component->ports.end() || !it->second) return nullptr;
    std::shared_ptr<Terminal> terminal = it->second->terminal(terminal_name, error);
    if (!terminal) return nullptr;
    Vector2i offset = repetition.offset(index, error);
    if (error.level >= ErrorHandler::error) return nullptr;
    return terminal->transformed(origin + offset, x_reflection, error, rotation, scaling);
}

bool Reference::connect(const std::string& port_name, const Port& target, uint64_t index,
                        ErrorHandler& error) {
    if (index >= repetition.size()) {
        error.report(ErrorHandler::error, "Index larger than the number of repetitions in this reference.");
        return false;
    }
    // Only planar ports are searched. The result holds one placed port per instance, so
    // `placed[index]` is valid once the index check has passed.
    std::vector<std::shared_ptr<Port>> placed = get_ports(port_name);
    if (placed.empty()) {
        error.report(ErrorHandler::error,
                     "Port not found in this reference's component (3D ports not included).");
        return false;
    }
    // A mix of electrical and optical ports only warns; the connection still goes ahead.
    if (placed[0]->is_electrical() != target.is_electrical())
        error.warn("Incompatible connection between an electrical with an optical port.");
    const Port& first = *placed[0];
    bool mirror_needed = false;
    // A missing spec on either side leaves `compatible` false: the code warns and does not mirror.
    // With a symmetric target, no mirror is needed, and only a direct profile match counts as
    // compatible. Otherwise, a direct match needs a mirror when both ports have the same
    // `inverted` flag. A match against the target's inverted profile needs one when the flags
    // differ.
    bool compatible = first.spec && target.spec;
    if (compatible && target.spec->symmetric()) {
        compatible = PortSpec::profile_matches(*first.spec, *target.spec);
    } else if (compatible && PortSpec::profile_matches(*first.spec, *target.spec)) {
        mirror_needed = first.inverted == target.inverted;
    } else if (compatible && PortSpec::profile_matches(*first.spec, *target.spec->inverted())) {
        mirror_needed = first.inverted != target.inverted;
    } else {
        compatible = false;
    }
    if (!compatible) error.warn("Connecting ports with incompatible specifications.");
    if (mirror_needed) {
        // This mirrors the whole reference in place (no translation, no turn). The ports are then
        // placed again, because the earlier copies show the unmirrored placement.
        transform({0, 0}, true, 0.0, 1.0);
        placed = get_ports(port_name);
    }
    const Port& p = *placed[index];
    // After turning, the port's input direction becomes the target's plus 180, so the two face
    // each other. For example, target 90 and port 0 give 270; target 270 and port 0 give 450,
    // reduced to 90.
    double turn = target.input_direction - p.input_direction + 180.0;
    if (turn >= 360.0) turn -= 360.0;
    Vector2i center = p.center;
    // Shifting the origin by −center and then translating by +center after the turn rotates the
    // placement about the chosen port's center, which therefore stays put.
    origin -= center;
    transform(center, false, turn, 1.0);
    // The repetition offsets do not turn with the reference, so the chosen instance's port is
    // placed again and the whole array moved onto the target.
    std::vector<std::shared_ptr<Port>> turned = get_ports(port_name);
    origin += target.center - turned[index]->center;
    return true;
}

namespace {

// Collects the three kinds of query result together, so that one frame can fill them all.
struct QueryResults {
    std::vector<std::shared_ptr<Port>> ports;
    std::vector<std::shared_ptr<Port3D>> ports3d;
    std::vector<std::shared_ptr<Terminal>> terminals;
};

// One pending step of a query: a component matched against the items from `first`, or a
// reference whose component's results are placed once per repetition instance into `out`.
struct QueryFrame {
    // Exactly one of `component` and `reference` is set per frame, and `reference` is checked
    // first. When `single` is set, `reference` points at it.
    const Component* component = nullptr;
    const Reference* reference = nullptr;
    std::unique_ptr<Reference> single;  // a lone repetition instance the frame owns
    const ReferenceSpecItem* first = nullptr;
    // Where the frame's results go: the caller's top-level results, or the `local` list of the
    // reference frame above.
    QueryResults* out = nullptr;
    QueryResults local;  // a reference frame's unplaced results
    // The position of the next child reference of `component` to visit.
    std::size_t next = 0;
    // For a reference frame: its child component frame has been pushed. For an any-depth frame:
    // the self-match has been pushed.
    bool started = false;
    // Counts, for each child component name, the instances already used by earlier matching
    // references. An item index thus counts across all references to the same component. For
    // example, references to "x" with 2 and then 3 instances, queried with index 3, select
    // instance 1 of the second reference.
    std::unordered_map<std::string, int64_t> counter;
};

// Takes nothing more once a match fails with an error.
void take_own(const Component& component, const ReferenceSpecItem& item, QueryResults& out,
              ErrorHandler& error) {
    // The counter is shared by ports, 3D ports and terminals. A name present both as a port and as
    // a 3D port counts twice: index 0 takes the port and index 1 takes the 3D port. A null entry
    // still advances the count.
    std::unordered_map<std::string, int64_t> counter;
    auto take = [&](const std::string& name) {
        if (error.failed() || !item.pattern.matches(name, error)) return false;
        int64_t& count = counter[name];
        bool taken = item.index < 0 || count == item.index;
        ++count;
        return taken;
    };
    for (const auto& [name, port] : component.ports)
        if (take(name) && port) {
            // Each copy gets a fresh memo, so no two results share copied parts.
            DeepCopyMemo memo;
            out.ports.push_back(Port::deep_copy(port, memo));
        }
    for (const auto& [name, port] : component.port3ds)
        if (take(name) && port) {
            DeepCopyMemo memo;
            out.ports3d.push_back(Port3D::deep_copy(port, memo));
        }
    for (const auto& [name, terminal] : component.terminals)
        if (take(name) && terminal) {
            DeepCopyMemo memo;
            out.terminals.push_back(Terminal::deep_copy(terminal, memo));
        }
}

// Works instance-major: for each instance it appends every port, then every 3D port, then every
// terminal, each a new deep copy. A reference without instances adds nothing.
void place_results(const Reference& reference, const QueryResults& local, QueryResults& out,
                   ErrorHandler& error) {
    for (const Vector2i& offset : reference.repetition.offsets()) {
        Vector2i t = reference.origin + offset;
        for (const auto& port : local.ports) {
            DeepCopyMemo memo;
            auto copy = Port::deep_copy(port, memo);
            copy->transform(t, reference.x_reflection, reference.rotation, reference.scaling);
            out.ports.push_back(std::move(copy));
        }
        for (const auto& port : local.ports3d) {
            DeepCopyMemo memo;
            auto copy = Port3D::deep_copy(port, memo);
            copy->transform(t, reference.x_reflection, reference.rotation, reference.scaling);
            out.ports3d.push_back(std::move(copy));
        }
        for (const auto& terminal : local.terminals) {
            DeepCopyMemo memo;
            auto copy = Terminal::deep_copy(terminal, memo);
            // Terminals move through their structure, whose transform takes its arguments in a
            // different order from `Port::transform`. A terminal without a structure is appended
            // unmoved.
            if (copy->structure)
                copy->structure->transform(t, reference.rotation, reference.scaling,
                                           reference.x_reflection, error);
            out.terminals.push_back(std::move(copy));
        }
    }
}

// Runs a query without recursion, so hierarchies of any depth are fine. A component met again
// below itself is a reference cycle, reported into `error`; the query then stops, as it does on
// Ctrl-C (interrupted_message) and on any other error, a pattern that gave up matching included.
void run_query(std::unique_ptr<QueryFrame> start, const ReferenceSpecItem* last,
               ErrorHandler& error) {
    // `on_path` counts how often each component appears on the current frame path. A stack frame
    // is only revisited after every frame pushed above it has been popped, so children finish
    // before their parent continues.
    std::vector<std::unique_ptr<QueryFrame>> stack;
    std::unordered_map<const Component*, std::size_t> on_path;
    auto push_reference = [&](const Reference* reference, std::unique_ptr<Reference> single,
                              const ReferenceSpecItem* first, QueryResults* out) {
        auto frame = std::make_unique<QueryFrame>();
        frame->reference = single ? single.get() : reference;
        frame->single = std::move(single);
        frame->first = first;
        frame->out = out;
        stack.push_back(std::move(frame));
    };
    auto push_component = [&](const Component* component, const ReferenceSpecItem* first,
                              QueryResults* out) {
        auto frame = std::make_unique<QueryFrame>();
        frame->component = component;
        frame->first = first;
        frame->out = out;
        stack.push_back(std::move(frame));
    };
    // Counting a starting component means a reference back to it is caught as a cycle. A starting
    // reference's component is counted only when its frame starts.
    if (start->component) ++on_path[start->component];
    stack.push_back(std::move(start));
    while (!stack.empty()) {
        if (error.failed() || stop_for_interrupt(error)) return;
        QueryFrame& frame = *stack.back();
        // A reference frame is visited twice. The first visit pushes its component, collecting
        // into `local`. The second places `local` once per instance into `out` and takes the
        // component off the path.
        if (frame.reference) {
            const Component* child = frame.reference->component.get();
            if (!child) {
                stack.pop_back();
            } else if (!frame.started) {
                frame.started = true;
                if (on_path[child]++ > 0) {
                    error.set_error(reference_cycle_message(*child));
                    return;
                }
                push_component(child, frame.first, &frame.local);
            } else {
                --on_path[child];
                place_results(*frame.reference, frame.local, *frame.out, error);
                stack.pop_back();
            }
            continue;
        }
        const Component& component = *frame.component;
        const ReferenceSpecItem* first = frame.first;
        // No items are left, so there is nothing to collect.
        if (first == last) {
            stack.pop_back();
        } else if (first->index == ReferenceSpecItem::any_depth_index) {
            if (!frame.started) {
                frame.started = true;
                push_component(&component, first + 1, frame.out);
            } else if (frame.next < component.references.size()) {
                const Reference* reference = component.references[frame.next++].get();
                if (reference) push_reference(reference, nullptr, first, frame.out);
            } else {
                stack.pop_back();
            }
        } else if (first + 1 == last) {
            take_own(component, *first, *frame.out, error);
            stack.pop_back();
        } else if (frame.next < component.references.size()) {
            const Reference* reference = component.references[frame.next++].get();
            if (!reference) continue;
            std::string name = reference->component_name();
            // A failed match may record an error, which the check at the top of the loop then ends
            // the query on.
            if (!first->pattern.matches(name, error)) continue;
            int64_t& count = frame.counter[name];
            int64_t n = first->index;
            int64_t size = static_cast<int64_t>(reference->repetition.size());
            if (n < 0) {
                push_reference(reference, nullptr, first + 1, frame.out);
            } else if (count <= n && n < count + size) {
                auto single = std::make_unique<Reference>(
                    reference->get_repetition_instance(static_cast<uint64_t>(n - count), error));
                push_reference(nullptr, std::move(single), first + 1, frame.out);
            }
            count += size;
        } else {
            stack.pop_back();
        }
    }
}

// Moves the results after whatever the caller's vectors already hold.
void append(QueryResults& results, std::vector<std::shared_ptr<Port>>& out_ports,
            std::vector<std::shared_ptr<Port3D>>& out_ports3d,
            std::vector<std::shared_ptr<Terminal>>& out_terminals) {
    for (auto& p : results.ports) out_ports.push_back(std::move(p));
    for (auto& p : results.ports3d) out_ports3d.push_back(std::move(p));
    for (auto& t : results.terminals) out_terminals.push_back(std::move(t));
}

}  // namespace

// The items start at this component's children (or, with a single item, its own ports and
// terminals). Results stay in the component's own frame.
void Component::query(const ReferenceSpecItem* first, const ReferenceSpecItem* last,
                      std::vector<std::shared_ptr<Port>>& out_ports,
                      std::vector<std::shared_ptr<Port3D>>& out_ports3d,
                      std::vector<std::shared_ptr<Terminal>>& out_terminals,
                      ErrorHandler& error) const {
    QueryResults results;
    auto start = std::make_unique<QueryFrame>();
    start->component = this;
    start->first = first;
    start->out = &results;
    run_query(std::move(start), last, error);
    append(results, out_ports, out_ports3d, out_terminals);
}

// The reference's component is matched against the items, and every result is placed once per
// instance of this reference, which puts it in the parent's frame.
void Reference::query(const ReferenceSpecItem* first, const ReferenceSpecItem* last,
                      std::vector<std::shared_ptr<Port>>& out_ports,
                      std::vector<std::shared_ptr<Port3D>>& out_ports3d,
                      std::vector<std::shared_ptr<Terminal>>& out_terminals,
                      ErrorHandler& error) const {
    QueryResults results;
    auto start = std::make_unique<QueryFrame>();
    start->reference = this;
    start->first = first;
    start->out = &results;
    run_query(std::move(start), last, error);
    append(results, out_ports, out_ports3d, out_terminals);
}

}  // namespace ostra
