// The netlist and connectivity caches and the hierarchy keys they are indexed by.

#include "circuit/netlist_cache.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "circuit/model.hpp"
#include "core/codec/object_bytes.hpp"
#include "core/config_data.hpp"
#include "core/structure.hpp"
#include "path/path.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// The state of one key build. `completed` maps each component whose whole subtree has been written
// to its completion ordinal, `path` holds the components still open on the traversal stack for
// cycle detection, and `memo` is passed to every append_content_key.
struct KeyState {
    std::unordered_map<const Component*, uint64_t> completed;
    std::unordered_set<const Component*> path;
    ContentKeyMemo memo;
};

// Writes the value's 8 raw bytes; the fixed width keeps neighbouring fields apart.
void word(std::string& key, uint64_t value) { append_key_bytes(key, &value, sizeof value); }

// A presence flag or tag byte, 1 or 0.
void byte(std::string& key, bool value) { key.push_back(value ? 1 : 0); }

// Writes the double's bit pattern, so any change to the stored value changes the key.
void raw(std::string& key, double value) { append_key_bytes(key, &value, sizeof value); }

// Length-prefixed, so "ab" then "c" and "a" then "bc" give different keys.
void text(std::string& key, const std::string& value) {
    word(key, value.size());
    key += value;
}

void layer(std::string& key, const Layer& l) {
    word(key, l.layer);
    word(key, l.datatype);
}

// Writes a presence byte, then the object's own key bytes. When append_content_key declines, its
// serialized bytes are written as length-prefixed text instead. Returns false when neither works.
template <typename T>
bool content(std::string& key, const std::shared_ptr<T>& object, KeyState& state) {
    byte(key, object != nullptr);
    if (!object) return true;
    if (object->append_content_key(key, state.memo)) return true;
    ErrorHandler error;
    std::string bytes;
    if constexpr (std::is_same_v<T, Structure>) {
        // Among structures only a Path has a byte encoding here; any other kind makes the whole
        // key fail.
        auto path = std::dynamic_pointer_cast<Path>(object);
        if (!path) return false;
        bytes = to_bytes<Path>(path, false, false, error);
    } else {
        bytes = to_bytes<T>(object, false, false, error);
    }
    // A serialization error means no key can be formed.
    if (error.level >= ErrorHandler::error) return false;
    text(key, bytes);
    return true;
}

// True only when the active model exists, is non-null and describes terminals; keying it means a
// model switch changes the key.
bool automatic_black_box(const Component& component) {
    auto it = component.models.find(component.active_electrical_model_name);
    return it != component.models.end() && it->second && it->second->describes_terminals();
}

// Writes the component's own part of the key: its header and contents, then its reference count.
// False when a content cannot be keyed.
bool append_component_head(const Component& component, std::string& key, KeyState& state,
                           bool geometry) {
    // A false byte marks a component written in full; enter writes true and an ordinal for one
    // seen before.
    byte(key, false);
    // The address binds the key to this object, so an equal copy at another address gets another
    // key.
    word(key, reinterpret_cast<uintptr_t>(&component));
    text(key, component.name);
    byte(key, automatic_black_box(component));
    // Without `geometry`, changes to structures leave the key unchanged.
    if (geometry) {
        // Counts written before each list keep consecutive lists from running together in the key.
        word(key, component.structures.size());
        for (const auto& [l, structures] : component.structures) {
            layer(key, l);
            word(key, structures.size());
            for (const auto& structure : structures) {
                if (!content(key, structure, state)) return false;
            }
        }
    }
    word(key, component.terminals.size());
    for (const auto& [name, terminal] : component.terminals) {
        text(key, name);
        if (!content(key, terminal, state)) return false;
    }
    word(key, component.ports.size());
    for (const auto& [name, port] : component.ports) {
        text(key, name);
        if (!content(key, port, state)) return false;
    }
    word(key, component.port3ds.size());
    for (const auto& [name, port] : component.port3ds) {
        text(key, name);
        if (!content(key, port, state)) return false;
    }
    // Only the count is written here; append_component_key writes each reference as the traversal
    // reaches it.
    word(key, component.references.size());
    return true;
}

// Writes the reference's address, transform and repetition, ending with whether it names a
// component, which the traversal then enters.
void append_reference_head(const Reference& reference, std::string& key) {
    word(key, reinterpret_cast<uintptr_t>(&reference));
    word(key, static_cast<uint64_t>(reference.origin.x()));
    word(key, static_cast<uint64_t>(reference.origin.y()));
    raw(key, reference.rotation);
    raw(key, reference.scaling);
    byte(key, reference.x_reflection);
    word(key, reference.repetition.columns);
    word(key, reference.repetition.rows);
    word(key, static_cast<uint64_t>(reference.repetition.spacing.x()));
    word(key, static_cast<uint64_t>(reference.repetition.spacing.y()));
    byte(key, reference.component != nullptr);
}

// The key of a hierarchy in pre-order, each component written in full once and by its
// completion ordinal after that. Runs without recursion; false on a reference cycle or a
// content that cannot be keyed.
bool append_component_key(const Component& root, std::string& key, KeyState& state,
                          bool geometry) {
    // Each entry holds a component and the index of its next reference to write.
    std::vector<std::pair<const Component*, std::size_t>> stack;
    // Writes the component or its ordinal; pushes it when its references are still to come.
    auto enter = [&](const Component& component) {
        // A component met again writes true and its ordinal instead of its contents. For example,
        // a cell placed twice under one parent is written once in full.
        if (auto it = state.completed.find(&component); it != state.completed.end()) {
            byte(key, true);
            word(key, it->second);
            return true;
        }
        // Insertion fails when the component is already open on the current path, i.e. it
        // references itself through its subtree.
        if (!state.path.insert(&component).second) return false;
        if (!append_component_head(component, key, state, geometry)) return false;
        stack.emplace_back(&component, 0);
        return true;
    };
    if (!enter(root)) return false;
    while (!stack.empty()) {
        // `next` is advanced before enter pushes, because the push can move the stack's elements
        // and the binding is not used after it.
        auto& [component, next] = stack.back();
        if (next < component->references.size()) {
            const auto& reference = component->references[next++];
            byte(key, reference != nullptr);
            // A null reference is recorded only by its false byte.
            if (!reference) continue;
            append_reference_head(*reference, key);
            if (reference->component && !enter(*reference->component)) return false;
            continue;
        }
        // Ordinals count completed components in post-order. For root A with references to B then
        // C, B gets 0, C gets 1 and A gets 2.
        const uint64_t ordinal = state.completed.size();
        state.completed.emplace(component, ordinal);
        // Leaving the path lets another parent reach the same component later without it counting
        // as a cycle.
        state.path.erase(component);
        stack.pop_back();
    }
    return true;
}

}  // namespace

// Function-local statics, created on first use and shared by every caller in the process.
LruCache<ExtractionResult>& connectivity_cache() {
    static LruCache<ExtractionResult> cache;
    return cache;
}

LruCache<PortConnectivitySummary>& netlist_cache() {
    static LruCache<PortConnectivitySummary> cache;
    return cache;
}

// Prefixes the root's address, the global grid and tolerance, and the technology's layer lists and
// connections, so a change to any of them changes the key.
bool build_hierarchy_key(const Component& component, std::string& key, bool geometry) {
    word(key, reinterpret_cast<uintptr_t>(&component));
    word(key, static_cast<uint64_t>(config.grid));
    word(key, static_cast<uint64_t>(config.tolerance));
    if (component.technology) {
        // Writes the declared layers for device false, then for device true.
        for (const bool device : {false, true}) {
            const auto layers = declared_layers(*component.technology, device);
            word(key, layers.size());
            for (const Layer& l : layers) layer(key, l);
        }
        word(key, component.technology->connected_layers.size());
        for (const auto& [a, b] : component.technology->connected_layers) {
            layer(key, a);
            layer(key, b);
        }
    } else {
        // Three zero counts stand in for the two layer lists and the connection list when there is
        // no technology.
        word(key, 0);
        word(key, 0);
        word(key, 0);
    }
    // A fresh state per key, so ordinals start at 0 for every key.
    KeyState state;
    return append_component_key(component, key, state, geometry);
}

void append_options_key(const ConnectivityOptions& options, std::string& key) {
    auto layers = [&](const std::set<Layer>& set) {
        word(key, set.size());
        for (const Layer& l : set) layer(key, l);
    };
    auto pairs = [&](const std::set<LayerPair>& set) {
        word(key, set.size());
        for (const auto& [a, b] : set) {
            layer(key, a);
            layer(key, b);
        }
    };
    // The addresses are sorted so the bytes do not depend on the set's iteration order.
    auto components = [&](const std::set<std::shared_ptr<Component>>& set) {
        std::vector<uintptr_t> ids;
        for (const auto& c : set) ids.push_back(reinterpret_cast<uintptr_t>(c.get()));
        std::sort(ids.begin(), ids.end());
        word(key, ids.size());
        for (uintptr_t id : ids) word(key, id);
    };
    // A presence byte before each optional keeps an absent set distinct from an empty one.
    byte(key, options.conductive_layers.has_value());
    if (options.conductive_layers) layers(*options.conductive_layers);
    byte(key, options.connected_layers.has_value());
    if (options.connected_layers) pairs(*options.connected_layers);
    byte(key, options.device_layers.has_value());
    if (options.device_layers) layers(*options.device_layers);
    layers(options.excluded_layers);
    pairs(options.excluded_layer_connections);
    byte(key, options.connect_by_abutment);
    components(options.black_boxes);
    components(options.conductive_components);
}

// Clearing advances each cache's generation, so results computed before the clear are not stored.
void clear_netlist_caches() {
    connectivity_cache().clear();
    netlist_cache().clear();
}

std::pair<uint64_t, uint64_t> netlist_cache_sizes() {
    return {connectivity_cache().size(), netlist_cache().size()};
}

// Both caches get the same capacity and are trimmed to it at once; 0 or less means no limit.
void set_netlist_cache_capacity(int64_t capacity) {
    connectivity_cache().set_capacity(capacity);
    netlist_cache().set_capacity(capacity);
}

}  // namespace ostra
