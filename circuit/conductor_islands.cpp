// Conductor extraction: device cuts, islands of touching conductors and the terminals on them.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "circuit/connectivity.hpp"
#include "geometry/boolean.hpp"
#include "technology/layer_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using IndexPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using IndexBox = bg::model::box<IndexPoint>;
using IndexEntry = std::pair<IndexBox, uint64_t>;
using ShapeIndex = bgi::rtree<IndexEntry, bgi::rstar<16, 4, 4, 32>>;

// Converts to the double boxes of the R-tree.
IndexBox index_box(const Box& b) {
    return IndexBox(IndexPoint(static_cast<double>(b.min.x()), static_cast<double>(b.min.y())),
                    IndexPoint(static_cast<double>(b.max.x()), static_cast<double>(b.max.y())));
}

// Bulk-loads the tree, storing each shape's position in `shapes` so that hits map back to vector
// indices.
template <typename Shape>
ShapeIndex build_index(const std::vector<Shape>& shapes) {
    std::vector<IndexEntry> entries;
    entries.reserve(shapes.size());
    for (uint64_t i = 0; i < shapes.size(); ++i) entries.emplace_back(index_box(shapes[i].bounds), i);
    return ShapeIndex(entries.begin(), entries.end());
}

// Box intersection here includes boundaries, so boxes sharing only an edge are returned. The
// indices are sorted so callers visit hits in a fixed order.
std::vector<uint64_t> query(const ShapeIndex& index, const Box& box) {
    std::vector<IndexEntry> hits;
    index.query(bgi::intersects(index_box(box)), std::back_inserter(hits));
    std::vector<uint64_t> out;
    out.reserve(hits.size());
    for (const auto& hit : hits) out.push_back(hit.second);
    std::sort(out.begin(), out.end());
    return out;
}

// Closed overlap of two boxes; the overlap box goes into x0..y1.
bool closed_overlap(const Box& a, const Box& b, int64_t& x0, int64_t& x1, int64_t& y0,
                    int64_t& y1) {
    // Boxes touching at an edge or corner count. For example, x ranges 0..4 and 4..8 give x0 = x1
    // = 4 and a true result.
    x0 = std::max(a.min.x(), b.min.x());
    x1 = std::min(a.max.x(), b.max.x());
    y0 = std::max(a.min.y(), b.min.y());
    y1 = std::min(a.max.y(), b.max.y());
    return x0 <= x1 && y0 <= y1;
}

bool positive_area(const Polygon& polygon) {
    const SignedArea area = polygon.area();
    return area.magnitude != 0 && !area.negative;
}

// Finds the root, then points every node on the walked path directly at it so that later lookups
// are shorter.
uint64_t find_root(std::vector<uint64_t>& parent, uint64_t i) {
    uint64_t root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) {
        const uint64_t next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

// In contact mode, boundary contact joins the shapes. Two rectangles only need their closed bounds
// to meet, and other shapes go through `polygons_intersect`. Overlap mode needs a positive-area
// intersection, so a zero-width box overlap fails at once.
bool touches(const ConductorShape& a, const ConductorShape& b, bool overlap_mode) {
    int64_t x0, x1, y0, y1;
    if (!closed_overlap(a.bounds, b.bounds, x0, x1, y0, y1)) return false;
    if (!overlap_mode) {
        return (a.is_rectangle && b.is_rectangle) || polygons_intersect(a.polygon, b.polygon);
    }
    if (x0 == x1 || y0 == y1) return false;
    if (a.is_rectangle && b.is_rectangle) return true;
    for (const Polygon& piece :
         boolean_polygons(a.polygon, b.polygon, BooleanOperation::Intersection)) {
        if (positive_area(piece)) return true;
    }
    return false;
}

using MemberKey = std::tuple<uint64_t, uint64_t, const std::string&, const std::string&>;

MemberKey member_key(const ExtractedTerminal& t) {
    // Adding 1 wraps the all-ones boundary ordinal to 0, so terminals of the component itself sort
    // before every reference. The key holds references into `t` and is only used within
    // `member_less`.
    return MemberKey(t.reference_ordinal + 1, t.repetition_index, t.terminal_name, t.port_name);
}

bool member_less(const ExtractedTerminal& a, const ExtractedTerminal& b) {
    return member_key(a) < member_key(b);
}

std::string layer_text(const Layer& layer) {
    return "(" + std::to_string(layer.layer) + ", " + std::to_string(layer.datatype) + ")";
}

}  // namespace

std::set<Layer> declared_layers(const Technology& technology, bool device) {
    std::set<Layer> out;
    for (const auto& [name, spec] : technology.layers) {
        // Null specs are skipped.
        if (spec && (device ? spec->device_marker : spec->conductive)) out.insert(spec->layer);
    }
    return out;
}

ExtractionResult extract_conductor_nets(const Component& component,
                                        const ConnectivityOptions& options, ErrorHandler& error) {
    ExtractionResult result;
    const std::set<Layer> conductive = resolve_conductive_layers(component, options);
    std::set<LayerPair> selected;
    if (component.technology) {
        const auto& pairs = options.connected_layers ? *options.connected_layers
                                                     : component.technology->connected_layers;
        // Pairs are skipped when they join a layer to itself, touch a non-conductive layer or are
        // excluded in either order. The kept ones are stored smaller layer first, so one lookup
        // matches both orders.
        for (const auto& [a, b] : pairs) {
            if (a == b || !conductive.count(a) || !conductive.count(b)) continue;
            if (options.excluded_layer_connections.count({a, b}) ||
                options.excluded_layer_connections.count({b, a})) {
                continue;
            }
            selected.insert(a < b ? LayerPair(a, b) : LayerPair(b, a));
        }
    }
    // Checked after pair selection and before device layers, so no conductive layers means an
    // empty result with no error.
    if (conductive.empty()) return result;

    std::set<Layer> device;
    if (options.device_layers) {
        device = *options.device_layers;
    } else if (component.technology) {
        device = declared_layers(*component.technology, true);
    }
    // Dual-role layers are rejected before any geometry is gathered.
    for (const Layer& layer : device) {
        if (conductive.count(layer)) {
            error.set_error("Layer " + layer_text(layer) +
                            " is both conductive and a device layer. A device marker removes the "
                            "conductor beneath it, so it cannot be a conductor itself.");
            return result;
        }
    }

    ExtractionContext context;
    std::vector<ConductorShape> conductors;
    std::vector<ConductorShape> devices;
    std::vector<TerminalProbe> probes;
    collect_conductor_geometry(component, conductive, device, options, nullptr, 0, true, context,
                               conductors, devices, probes, error);
    if (error.level >= ErrorHandler::error) return result;

    // Device markers cut conductors only where their bounds meet the conductor. Area probes on the
    // conductor's layer are removed from the cut first, so terminal shapes survive under a marker.
    // Pieces without positive area are dropped, and conductors near no marker are kept unchanged.
    if (!devices.empty()) {
        const ShapeIndex device_index = build_index(devices);
        std::vector<ConductorShape> cut_conductors;
        for (ConductorShape& conductor : conductors) {
            std::vector<Polygon> cut;
            for (uint64_t d : query(device_index, conductor.bounds)) {
                cut.push_back(devices[d].polygon);
            }
            if (cut.empty()) {
                cut_conductors.push_back(std::move(conductor));
                continue;
            }
            std::vector<Polygon> kept;
            for (const TerminalProbe& probe : probes) {
                int64_t x0, x1, y0, y1;
                if (probe.layer == conductor.layer && !probe.is_point &&
                    closed_overlap(probe.bounds, conductor.bounds, x0, x1, y0, y1)) {
                    kept.push_back(probe.polygon);
                }
            }
            if (!kept.empty()) cut = boolean_sets(cut, kept, BooleanOperation::Difference);
            for (Polygon& piece :
                 boolean_sets({conductor.polygon}, cut, BooleanOperation::Difference)) {
                if (!positive_area(piece)) continue;
                ConductorShape shape;
                shape.layer = conductor.layer;
                shape.bounds = piece.bounds();
                shape.polygon = std::move(piece);
                shape.is_rectangle = polygon_is_rectangle(shape.polygon, shape.bounds);
                cut_conductors.push_back(std::move(shape));
            }
        }
        conductors = std::move(cut_conductors);
        if (error.level >= ErrorHandler::error) return result;
    }

    // Union-find over conductors. Each island's root ends up as its lowest conductor index,
    // because a union always points the larger root at the smaller.
    std::vector<uint64_t> parent(conductors.size());
    for (uint64_t i = 0; i < parent.size(); ++i) parent[i] = i;
    const ShapeIndex index = build_index(conductors);
    for (uint64_t i = 0; i < conductors.size(); ++i) {
        for (uint64_t j : query(index, conductors[i].bounds)) {
            // Each unordered pair is considered once, and pairs already in one island skip the
            // geometry test.
            if (j <= i) continue;
            if (find_root(parent, i) == find_root(parent, j)) continue;
            const Layer& a = conductors[i].layer;
            const Layer& b = conductors[j].layer;
            bool join = false;
            // Same-layer shapes join on contact. Different layers join only for a selected pair,
            // needing area overlap unless `connect_by_abutment` is set.
            if (a == b) {
                join = touches(conductors[i], conductors[j], false);
            } else if (selected.count(a < b ? LayerPair(a, b) : LayerPair(b, a))) {
                join = touches(conductors[i], conductors[j], !options.connect_by_abutment);
            }
            if (!join) continue;
            const uint64_t ri = find_root(parent, i);
            const uint64_t rj = find_root(parent, j);
            parent[std::max(ri, rj)] = std::min(ri, rj);
        }
    }

    std::map<uint64_t, std::vector<ExtractedTerminal>> islands;
    std::vector<ExtractedTerminal> lone;
    // Collects the distinct islands a probe touches on its own layer. An area probe uses closed
    // bounds plus a shape test, and a point probe tests its centre inside the conductor.
    for (TerminalProbe& probe : probes) {
        std::set<uint64_t> touched;
        if (!conductors.empty()) {
            for (uint64_t c : query(index, probe.bounds)) {
                const ConductorShape& conductor = conductors[c];
                if (conductor.layer != probe.layer) continue;
                bool hit = false;
                if (!probe.is_point) {
                    int64_t x0, x1, y0, y1;
                    hit = closed_overlap(conductor.bounds, probe.bounds, x0, x1, y0, y1) &&
                          ((conductor.is_rectangle && probe.is_rectangle) ||
                           polygons_intersect(conductor.polygon, probe.polygon));
                } else {
                    const Vector2i& p = probe.center;
                    hit = p.x() >= conductor.bounds.min.x() && p.x() <= conductor.bounds.max.x() &&
                          p.y() >= conductor.bounds.min.y() && p.y() <= conductor.bounds.max.y() &&
                          conductor.polygon.contains_point(p, false);
                }
                if (hit) touched.insert(find_root(parent, c));
            }
        }
        if (touched.empty()) {
            // A terminal-map terminal touching no conductor becomes a single-member net. A port
            // terminal is dropped.
            if (probe.member.port_name.empty()) lone.push_back(std::move(probe.member));
        } else if (touched.size() == 1) {
            islands[*touched.begin()].push_back(std::move(probe.member));
        } else {
            // Such a probe joins no net.
            error.warn("Terminal probe '" + probe.member.terminal_name +
                       "' touches multiple disconnected conductor islands and will be ignored.");
        }
    }

    for (auto& [root, members] : islands) {
        // Sorting places equal members next to each other so `unique` removes duplicates.
        std::sort(members.begin(), members.end(), member_less);
        members.erase(std::unique(members.begin(), members.end()), members.end());
        result.nets.push_back(std::move(members));
    }
    for (ExtractedTerminal& member : lone) result.nets.push_back({std::move(member)});
    // Every net has at least one member, and the stable sort keeps island order among equal first
    // members.
    std::stable_sort(result.nets.begin(), result.nets.end(),
                     [](const auto& a, const auto& b) { return member_less(a[0], b[0]); });
    return result;
}

}  // namespace ostra
