#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "circuit/netlist.hpp"
#include "component/component.hpp"
#include "core/box.hpp"
#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

class Structure;

// A member of an extracted net: a terminal of the extracted component (ordinal all ones, a
// boundary terminal) or of one repetition instance of its direct reference at that ordinal.
struct ExtractedTerminal {
    static constexpr uint64_t boundary = ~uint64_t(0);
    uint64_t reference_ordinal = boundary;
    std::string terminal_name;
    uint64_t repetition_index = 0;
    // Empty for a terminal of a terminal map; the port's name for a port's profile terminal.
    std::string port_name;

    friend bool operator==(const ExtractedTerminal&, const ExtractedTerminal&) = default;
};

// The nets of one conductor extraction, sorted by their first member, with the warnings that
// arose while they were found (replayed on every use of a cached result).
struct ExtractionResult {
    std::vector<std::vector<ExtractedTerminal>> nets;
    std::vector<std::string> warnings;
};

// One placement of a reference instance; the placement stack lists them outermost first.
struct PlacementStep {
    int64_t x = 0;
    int64_t y = 0;
    double rotation = 0.0;
    double scaling = 1.0;
    bool x_reflection = false;
};

struct PolygonCacheEntry {
    Polygon polygon;
    bool on_grid = false;
    bool has_area = false;
};

// State of one extraction walk.
struct ExtractionContext {
    std::unordered_set<const Component*> path;
    std::unordered_map<const Structure*, PolygonCacheEntry> polygons;
    std::vector<PlacementStep> placements;
};

// A conductor or device-marker polygon placed in the extracted component's frame.
struct ConductorShape {
    Layer layer;
    Polygon polygon;
    Box bounds;
    bool is_rectangle = false;
};

// Where one terminal is looked for among the conductors.
struct TerminalProbe {
    Layer layer;
    Polygon polygon;
    Box bounds;
    bool is_rectangle = false;
    // The terminal's shape has no area: it is tested at its centre.
    bool is_point = false;
    Vector2i center;
    ExtractedTerminal member;
};

// Walks the hierarchy below `component`, appending placed conductor and device-marker shapes
// and the terminal probes of the component (root) and of its direct references' instances.
// Failures (a reference cycle, a conversion error) go into `error` at level 2.
void collect_conductor_geometry(const Component& component,
                                const std::set<Layer>& conductive, const std::set<Layer>& device,
                                const ConnectivityOptions& options,
                                const uint64_t* root_ordinal, uint64_t repetition_index,
                                bool root, ExtractionContext& context,
                                std::vector<ConductorShape>& conductors,
                                std::vector<ConductorShape>& devices,
                                std::vector<TerminalProbe>& probes, ErrorHandler& error);

// No holes and four vertices on the corners of the bounds, each corner once.
bool polygon_is_rectangle(const Polygon& polygon, const Box& bounds);

// Transforms the polygon by the stack (innermost step first), folding exact quarter-turn steps
// on grid origins into one transform.
void apply_placements(const std::vector<PlacementStep>& placements, bool on_grid,
                      Polygon& polygon, ErrorHandler& error);

// The layers of the technology whose conductive (or, with `device`, device-marker) flag is set.
std::set<Layer> declared_layers(const Technology& technology, bool device);

// One conductor extraction, uncached. Errors leave the result empty.
ExtractionResult extract_conductor_nets(const Component& component,
                                        const ConnectivityOptions& options, ErrorHandler& error);

// The extraction through the connectivity cache; null after an error. With `replay_warnings`
// the result's stored warnings are reported on every return.
std::shared_ptr<const ExtractionResult> extract_connectivity_cached(
    const Component& component, const ConnectivityOptions& options,
    ErrorHandler& error, bool replay_warnings, bool* uncached);

// A member of a returned net: null reference for a terminal of the component itself.
struct PhysicalNetMember {
    std::shared_ptr<Reference> reference;
    std::string terminal_name;
    uint64_t repetition_index = 0;
    std::string port_name;
};

// The physical nets of the component's layout with the warnings about doubtful technology
// settings, unreported and dangling terminals. `uncached` (when given) is cleared on entry.
std::vector<std::vector<PhysicalNetMember>> extract_connectivity(
    const Component& component, const ConnectivityOptions& options,
    ErrorHandler& error, bool* uncached);

}  // namespace ostra
