// Conductor connectivity of a component through the connectivity cache, with the warnings about
// technology settings, unreported and dangling terminals.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "circuit/connectivity.hpp"
#include "circuit/netlist_cache.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// Warned when neither the technology nor the options give conductive layers.
const char no_conductive_message[] =
    "Electrical connectivity extraction found no conductive layers. Declare them in "
    "'LayerSpec.conductive' or pass 'conductive_layers' explicitly.";
// Set when a stored ordinal lies beyond the component's references.
const char invalid_ordinal_message[] =
    "Cached connectivity contains an invalid root reference ordinal.";

std::string layer_text(const Layer& layer) {
    return "(" + std::to_string(layer.layer) + ", " + std::to_string(layer.datatype) + ")";
}

// Builds a readable source for a terminal: its name, its port and where it comes from. An ordinal
// outside the references adds no source.
std::string describe(const Component& component, const ExtractedTerminal& t) {
    std::string out = "'" + t.terminal_name + "'";
    if (!t.port_name.empty()) out += " of port '" + t.port_name + "'";
    if (t.reference_ordinal == ExtractedTerminal::boundary) {
        out += " from component '" + component.name + "'";
    } else if (t.reference_ordinal < component.references.size()) {
        const auto& reference = component.references[t.reference_ordinal];
        out += " from reference to '" + (reference ? reference->component_name() : std::string()) +
               "'";
    }
    return out;
}

struct NonconductiveTerminal {
    ExtractedTerminal terminal;
    Layer layer;
};

// Collects terminal-map terminals with a structure whose routing layer is not conductive; port
// terminals are not checked. These are the terminals the probe collection skips.
void collect_nonconductive_terminals(uint64_t ordinal, const Component& component,
                                     const std::set<Layer>& conductive,
                                     std::vector<NonconductiveTerminal>& out) {
    for (const auto& [name, terminal] : component.terminals) {
        if (!terminal || !terminal->structure || conductive.count(terminal->routing_layer)) {
            continue;
        }
        out.push_back({{ordinal, name, 0, ""}, terminal->routing_layer});
    }
}

// A single item gets its own sentence, and several are joined after `many_prefix`.
void warn_list(ErrorHandler& error, const std::vector<std::string>& items,
               const std::string& one_prefix, const std::string& one_suffix,
               const std::string& many_prefix) {
    if (items.empty()) return;
    if (items.size() == 1) {
        error.warn(one_prefix + items[0] + one_suffix);
        return;
    }
    std::string text = many_prefix;
    for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
    error.warn(text + ".");
}

}  // namespace

// A component whose hierarchy cannot be keyed is extracted on every call and flagged through
// `uncached`. Extraction writes to a local handler so that its warnings can be stored with the
// result. The generation read before extraction is passed to `insert`, and the result becomes
// whatever `insert` returns.
std::shared_ptr<const ExtractionResult> extract_connectivity_cached(
    const Component& component, const ConnectivityOptions& options, ErrorHandler& error,
    bool replay_warnings, bool* uncached) {
    auto& cache = connectivity_cache();
    const uint64_t generation = cache.generation();
    std::string key;
    const bool keyed = build_hierarchy_key(component, key, true);
    if (keyed) {
        append_options_key(options, key);
    } else if (uncached) {
        *uncached = true;
    }
    std::shared_ptr<const ExtractionResult> result = keyed ? cache.find(key) : nullptr;
    if (!result) {
        ErrorHandler local;
        ExtractionResult computed = extract_conductor_nets(component, options, local);
        if (local.level >= ErrorHandler::error) {
            // An error already on `error` is kept rather than replaced.
            if (error.level < ErrorHandler::error) error.set_error(local.message);
            return nullptr;
        }
        computed.warnings = local.warnings;
        result = std::make_shared<const ExtractionResult>(std::move(computed));
        if (keyed) result = cache.insert(key, result, generation);
    }
    if (replay_warnings) {
        for (const std::string& warning : result->warnings) error.warn(warning);
    }
    return result;
}

std::vector<std::vector<PhysicalNetMember>> extract_connectivity(
    const Component& component, const ConnectivityOptions& options, ErrorHandler& error,
    bool* uncached) {
    // Cleared here so that the cached lookup can only set it.
    if (uncached) *uncached = false;
    // The technology checks run only when the caller gives no conductive layers.
    if (!options.conductive_layers) {
        if (!component.technology) {
            error.warn(no_conductive_message);
        } else {
            const std::set<Layer> declared = declared_layers(*component.technology, false);
            const auto& pairs = options.connected_layers ? *options.connected_layers
                                                         : component.technology->connected_layers;
            std::set<Layer> undeclared;
            for (const auto& [a, b] : pairs) {
                if (!declared.count(a)) undeclared.insert(a);
                if (!declared.count(b)) undeclared.insert(b);
            }
            // Warns when no conductive layer is declared and no connected pair names one.
            if (declared.empty() && undeclared.empty()) error.warn(no_conductive_message);
            if (!undeclared.empty()) {
                std::string text = "Connected layer pairs use undeclared conductive layer";
                if (undeclared.size() > 1) text += "s";
                bool first = true;
                for (const Layer& layer : undeclared) {
                    text += (first ? " " : ", ") + layer_text(layer);
                    first = false;
                }
                error.warn(text +
                           ", which extraction treats as conductive. Declare them in "
                           "'LayerSpec.conductive'.");
            }
        }
    }

    // Checks the component's own terminals and those of each direct reference's component; deeper
    // levels are not checked.
    const std::set<Layer> conductive = resolve_conductive_layers(component, options);
    if (!conductive.empty()) {
        std::vector<NonconductiveTerminal> found;
        collect_nonconductive_terminals(ExtractedTerminal::boundary, component, conductive, found);
        for (size_t i = 0; i < component.references.size(); ++i) {
            const auto& reference = component.references[i];
            if (reference && reference->component) {
                collect_nonconductive_terminals(i, *reference->component, conductive, found);
            }
        }
        if (found.size() == 1) {
            error.warn("Terminal " + describe(component, found[0].terminal) + " is on layer " +
                       layer_text(found[0].layer) +
                       ", which is not conductive in this extraction, so it is not reported.");
        } else if (!found.empty()) {
            std::string text =
                "These terminals are not reported because their layers are not conductive in "
                "this extraction: ";
            for (size_t i = 0; i < found.size(); ++i) {
                text += (i ? ", " : "") + describe(component, found[i].terminal) + " on layer " +
                        layer_text(found[i].layer);
            }
            error.warn(text + ".");
        }
    }

    // Stored warnings are replayed here, so a cached result reports the same warnings as a fresh
    // extraction.
    const auto result = extract_connectivity_cached(component, options, error, true, uncached);
    if (!result) return {};

    std::vector<std::string> dangling;
    for (const auto& net : result->nets) {
        // Only single-member nets without a port name are counted, which includes terminals that
        // touch no conductor.
        if (net.size() == 1 && net[0].port_name.empty()) {
            dangling.push_back(describe(component, net[0]));
        }
    }
    warn_list(error, dangling, "Terminal ", " is dangling: it forms a net with no other terminal.",
              "These terminals are dangling, each forming a net with no other terminal: ");

    std::vector<std::vector<PhysicalNetMember>> nets;
    nets.reserve(result->nets.size());
    for (const auto& net : result->nets) {
        std::vector<PhysicalNetMember> members;
        for (const ExtractedTerminal& t : net) {
            std::shared_ptr<Reference> reference;
            // Boundary members keep a null reference. Any other ordinal must index an existing
            // reference, or the whole result is discarded with an error.
            if (t.reference_ordinal != ExtractedTerminal::boundary) {
                if (t.reference_ordinal >= component.references.size()) {
                    error.set_error(invalid_ordinal_message);
                    return {};
                }
                reference = component.references[t.reference_ordinal];
            }
            members.push_back({reference, t.terminal_name, t.repetition_index, t.port_name});
        }
        nets.push_back(std::move(members));
    }
    return nets;
}

}  // namespace ostra
