/*
 * Checks conductor net extraction on small hand-built layouts, then the caches and netlist built
 * on top of it. Each layout is a list of micrometre rectangles that build turns into a component,
 * with terminals named t0, t1 and so on in order. The component runs through
 * extract_conductor_nets with options from conducting, and names flattens the resulting nets to
 * terminal names for comparison. Later tests cover point probes on a ring with a hole, probes on
 * several islands, repeated references, hierarchy cycles, placement folding, the shared netlist
 * caches and boundary terminal naming.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "circuit/connectivity.hpp"
#include "circuit/netlist.hpp"
#include "circuit/netlist_cache.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/error_handler.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {
namespace {

// Integer coordinate units per micrometre; rectangle multiplies every Shape coordinate by it, so
// {m1, 0, 0, 1, 1} becomes the box from (0, 0) to (100000, 100000).
constexpr int64_t um = 100000;
const Layer m1{1, 0};
const Layer m2{2, 0};
// Used only as a device layer and never listed as conductive.
const Layer marker{9, 0};

struct Shape {
    Layer layer;
    int64_t x0, y0, x1, y1;  // micrometres
};

std::shared_ptr<Rectangle> rectangle(const Shape& s) {
    return std::make_shared<Rectangle>(
        Box(Vector2i(s.x0 * um, s.y0 * um), Vector2i(s.x1 * um, s.y1 * um)), 0.0);
}

struct Layout {
    std::vector<Shape> conductors;
    // Terminals named t0, t1, ... in order.
    std::vector<Shape> terminals;
};

// Conductors go straight into the component's per-layer structures, and each terminal gets its own
// rectangle, so a terminal shape may match, cover or miss any conductor.
std::shared_ptr<Component> build(const Layout& layout) {
    auto component = make_component("chip", std::make_shared<Technology>());
    for (const Shape& s : layout.conductors) component->structures[s.layer].push_back(rectangle(s));
    for (size_t i = 0; i < layout.terminals.size(); ++i) {
        const Shape& s = layout.terminals[i];
        component->add_terminal(std::make_shared<Terminal>(s.layer, rectangle(s)),
                                "t" + std::to_string(i), false, s.layer);
    }
    return component;
}

// Marks m1 and m2 as conductive and lets them connect to each other; abutment decides whether
// shapes that only touch, without overlapping, join.
ConnectivityOptions conducting(bool abutment) {
    ConnectivityOptions options;
    options.conductive_layers = std::set<Layer>{m1, m2};
    options.connected_layers = std::set<LayerPair>{{m1, m2}};
    options.connect_by_abutment = abutment;
    return options;
}

// Net members as terminal names.
std::vector<std::vector<std::string>> names(const ExtractionResult& result) {
    // Keeps the order of nets and members as returned, so expected lists must match that order
    // exactly.
    std::vector<std::vector<std::string>> out;
    for (const auto& net : result.nets) {
        out.emplace_back();
        for (const auto& member : net) out.back().push_back(member.terminal_name);
    }
    return out;
}

using Nets = std::vector<std::vector<std::string>>;

struct IslandCase {
    const char* name;
    Layout layout;
    ConnectivityOptions options;
    Nets expected;
};

TEST(ConductorExtractionTest, IslandsOnTinyLayouts) {
    // Each variant changes one thing from conducting(true): an exclusion written as (m2, m1), no
    // connected pairs at all, or marker as a device layer.
    ConnectivityOptions excluded = conducting(true);
    excluded.excluded_layer_connections = {{m2, m1}};
    ConnectivityOptions unconnected = conducting(true);
    unconnected.connected_layers = std::set<LayerPair>();
    ConnectivityOptions with_marker = conducting(true);
    with_marker.device_layers = std::set<Layer>{marker};
    // Squares (0,0)-(1,1) and (1,1)-(2,2) meet only at the point (1,1) and still join under
    // abutment. The overlap cases share x from 1 to 2 µm, so they join even with abutment off. The
    // exclusion written (m2, m1) still separates a connection given as (m1, m2). The marker over x
    // 4 to 6 µm cuts the 10 µm strip unless t2, spanning 3 to 7 µm, lies over the cut. A terminal
    // touching no conductor still comes back as a net of its own.
    const std::vector<IslandCase> cases = {
        {"corner contact on one layer",
         {{{m1, 0, 0, 1, 1}, {m1, 1, 1, 2, 2}}, {{m1, 0, 0, 1, 1}, {m1, 1, 1, 2, 2}}},
         conducting(true),
         {{"t0", "t1"}}},
        {"edge contact across connected layers",
         {{{m1, 0, 0, 1, 1}, {m2, 1, 0, 2, 1}}, {{m1, 0, 0, 1, 1}, {m2, 1, 0, 2, 1}}},
         conducting(true),
         {{"t0", "t1"}}},
        {"edge contact without abutment",
         {{{m1, 0, 0, 1, 1}, {m2, 1, 0, 2, 1}}, {{m1, 0, 0, 1, 1}, {m2, 1, 0, 2, 1}}},
         conducting(false),
         {{"t0"}, {"t1"}}},
        {"overlap without abutment",
         {{{m1, 0, 0, 2, 1}, {m2, 1, 0, 3, 1}}, {{m1, 0, 0, 1, 1}, {m2, 2, 0, 3, 1}}},
         conducting(false),
         {{"t0", "t1"}}},
        {"overlap on layers without a connection",
         {{{m1, 0, 0, 2, 1}, {m2, 1, 0, 3, 1}}, {{m1, 0, 0, 1, 1}, {m2, 2, 0, 3, 1}}},
         unconnected,
         {{"t0"}, {"t1"}}},
        {"excluded pair given in the other order",
         {{{m1, 0, 0, 2, 1}, {m2, 1, 0, 3, 1}}, {{m1, 0, 0, 1, 1}, {m2, 2, 0, 3, 1}}},
         excluded,
         {{"t0"}, {"t1"}}},
        {"device marker splits a strip",
         {{{m1, 0, 0, 10, 1}, {marker, 4, -1, 6, 2}}, {{m1, 0, 0, 1, 1}, {m1, 9, 0, 10, 1}}},
         with_marker,
         {{"t0"}, {"t1"}}},
        {"terminal under the marker keeps its conductor",
         {{{m1, 0, 0, 10, 1}, {marker, 4, -1, 6, 2}},
          {{m1, 0, 0, 1, 1}, {m1, 9, 0, 10, 1}, {m1, 3, 0, 7, 1}}},
         with_marker,
         {{"t0", "t1", "t2"}}},
        {"terminal over no conductor",
         {{{m1, 0, 0, 1, 1}}, {{m1, 5, 5, 6, 6}}},
         conducting(true),
         {{"t0"}}},
    };
    for (const IslandCase& c : cases) {
        // Labels any failure with the case name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        auto component = build(c.layout);
        ErrorHandler error;
        const ExtractionResult result = extract_conductor_nets(*component, c.options, error);
        // Warnings are allowed; only error level or worse fails a case.
        EXPECT_LT(error.level, ErrorHandler::error) << error.message;
        EXPECT_EQ(names(result), c.expected);
    }
}

TEST(ConductorExtractionTest, PointProbeInsideHoleTouchesNothing) {
    auto component = make_component("ring", std::make_shared<Technology>());
    // Outer square 4 µm wide with a square hole from 1 to 3 µm in both axes.
    Ring outer = {{0, 0}, {4 * um, 0}, {4 * um, 4 * um}, {0, 4 * um}};
    Ring hole = {{um, um}, {um, 3 * um}, {3 * um, 3 * um}, {3 * um, um}};
    component->structures[m1].push_back(
        std::make_shared<Polygon>(Ring(outer), std::vector<Ring>{hole}));
    // A point probe is a polygon whose three vertices coincide.
    auto point = [](int64_t x, int64_t y) {
        return std::make_shared<Polygon>(Ring{{x, y}, {x, y}, {x, y}});
    };
    // (2, 2) µm is the centre of the hole, so this probe touches no conductor and forms a net
    // alone.
    component->add_terminal(std::make_shared<Terminal>(m1, point(2 * um, 2 * um)), "inside",
                            false, m1);
    // (4, 2) µm lies on the outer edge and (0, 0) on the outer corner; both count as touching the
    // ring and land in one net.
    component->add_terminal(std::make_shared<Terminal>(m1, point(4 * um, 2 * um)), "edge", false,
                            m1);
    component->add_terminal(std::make_shared<Terminal>(m1, point(0, 0)), "corner", false, m1);
    ErrorHandler error;
    const auto result = extract_conductor_nets(*component, conducting(true), error);
    EXPECT_EQ(names(result), (Nets{{"corner", "edge"}, {"inside"}}));
}

TEST(ConductorExtractionTest, ConductiveDeviceLayerIsRefused) {
    // One m1 square and no terminals; the error comes from the options alone.
    auto component = build({{{m1, 0, 0, 1, 1}}, {}});
    ConnectivityOptions options = conducting(true);
    options.device_layers = std::set<Layer>{m2};
    ErrorHandler error;
    // A layer that is both conductive and a device layer makes extraction return no nets at all.
    EXPECT_TRUE(extract_conductor_nets(*component, options, error).nets.empty());
    EXPECT_EQ(error.message,
              "Layer (2, 0) is both conductive and a device layer. A device marker removes the "
              "conductor beneath it, so it cannot be a conductor itself.");
}

TEST(ConductorExtractionTest, ProbeOnTwoIslandsIsDropped) {
    // Two m1 islands at x 0 to 1 and 2 to 3 µm; t0 spans 0 to 3 µm and covers both, while t1 sits
    // on the first.
    auto component =
        build({{{m1, 0, 0, 1, 1}, {m1, 2, 0, 3, 1}}, {{m1, 0, 0, 3, 1}, {m1, 0, 0, 1, 1}}});
    ErrorHandler error;
    const auto result = extract_conductor_nets(*component, conducting(true), error);
    // t0 is dropped with a message, and the second island, left with no terminal, gives no net.
    EXPECT_EQ(names(result), (Nets{{"t1"}}));
    EXPECT_EQ(error.message,
              "Terminal probe 't0' touches multiple disconnected conductor islands and will be "
              "ignored.");
}

TEST(ConductorExtractionTest, RepeatedReferenceGivesOneProbeSetPerInstance) {
    auto pad = build({{{m1, 0, 0, 1, 1}}, {{m1, 0, 0, 1, 1}}});
    pad->name = "pad";
    auto top = make_component("top", pad->technology);
    auto array = std::make_shared<Reference>(pad, Vector2i(0, 0), 90.0, 1.0, false);
    // Six instances, as indices 0 to 5 show. Turning the 1 µm pad square by 90° about the origin
    // puts it at x -1 to 0 µm, so the bottom row sits at x -1 to 0, 1 to 2 and 3 to 4 µm, all
    // inside the bar.
    array->repetition = {3, 2, {2 * um, 5 * um}};
    top->references = {array};
    // A bar joining the bottom row.
    top->structures[m1].push_back(rectangle({m1, -1, 0, 4, 1}));
    ErrorHandler error;
    const auto result = extract_conductor_nets(*top, conducting(true), error);
    // The bar joins the three bottom instances into one net and the top three stay apart, giving
    // four nets.
    ASSERT_EQ(result.nets.size(), 4u) << error.message;
    ASSERT_EQ(result.nets[0].size(), 3u);
    // Members of the joined net come from reference 0 with repetition indices 0, 1 and 2 in order.
    for (uint64_t k = 0; k < 3; ++k) {
        EXPECT_EQ(result.nets[0][k].reference_ordinal, 0u);
        EXPECT_EQ(result.nets[0][k].repetition_index, k);
    }
    // The last net holds the last instance, index 5.
    EXPECT_EQ(result.nets[3][0].repetition_index, 5u);
}

TEST(ConductorExtractionTest, CycleIsAnErrorAndMakesNoKey) {
    auto a = build({{{m1, 0, 0, 1, 1}}, {}});
    auto b = make_component("b", a->technology);
    b->references = {std::make_shared<Reference>(a, Vector2i(0, 0), 0.0, 1.0, false)};
    // a and b now reference each other, so walking the hierarchy never reaches a leaf.
    a->references = {std::make_shared<Reference>(b, Vector2i(0, 0), 0.0, 1.0, false)};
    ErrorHandler error;
    extract_conductor_nets(*a, conducting(true), error);
    EXPECT_EQ(error.message,
              "Cyclic component hierarchy encountered during connectivity extraction.");
    std::string key;
    // The hierarchy key cannot be built for the cyclic hierarchy either.
    EXPECT_FALSE(build_hierarchy_key(*a, key, false));
    // Breaks the shared_ptr cycle between a and b so both components can be freed when the test
    // ends.
    a->references.clear();
}

TEST(ApplyPlacementsTest, FoldedQuarterTurnsMatchStepByStep) {
    // Three placements, each rotating by a multiple of 90° at unit magnification, two with the
    // boolean flag set.
    const std::vector<PlacementStep> steps = {
        {200, -300, 90.0, 1.0, true}, {1000, 400, 270.0, 1.0, false}, {-700, 0, 180.0, 1.0, true}};
    // Integer vertices stay exact under quarter turns, so the two results can be compared for
    // exact equality.
    Polygon folded(Ring{{0, 0}, {500, 0}, {500, 100}, {0, 300}});
    Polygon stepped = folded;
    ErrorHandler error;
    // The same steps are applied once with the flag true and once false, and both must give the
    // same vertex list.
    apply_placements(steps, true, folded, error);
    apply_placements(steps, false, stepped, error);
    EXPECT_EQ(folded.vertices, stepped.vertices);
}

TEST(ConnectivityCacheTest, CapacityAndClearing) {
    // The caches are shared by all calls, so the test starts from empty and resets them at the
    // end.
    clear_netlist_caches();
    EXPECT_EQ(netlist_cache_sizes(), (std::pair<uint64_t, uint64_t>(0, 0)));
    // a and b are separate components with the same layout: one square carrying two terminals.
    auto a = build({{{m1, 0, 0, 1, 1}}, {{m1, 0, 0, 1, 1}, {m1, 0, 0, 1, 1}}});
    auto b = build({{{m1, 0, 0, 1, 1}}, {{m1, 0, 0, 1, 1}, {m1, 0, 0, 1, 1}}});
    // With capacity 1, extracting b after a leaves only one entry in the first cache.
    set_netlist_cache_capacity(1);
    ErrorHandler error;
    bool uncached = true;
    extract_connectivity(*a, conducting(true), error, &uncached);
    EXPECT_FALSE(uncached);
    extract_connectivity(*b, conducting(true), error, &uncached);
    EXPECT_EQ(netlist_cache_sizes().first, 1u);
    // With capacity 0 the next extraction of a adds an entry, making two, so zero does not cap the
    // cache here.
    set_netlist_cache_capacity(0);
    extract_connectivity(*a, conducting(true), error, &uncached);
    EXPECT_EQ(netlist_cache_sizes().first, 2u);
    // The repeat call gets a fresh handler; its result still holds one net of both terminals and
    // the cache stays at two entries.
    ErrorHandler again;
    const auto nets = extract_connectivity(*a, conducting(true), again, &uncached);
    ASSERT_EQ(nets.size(), 1u);
    EXPECT_EQ(nets[0].size(), 2u);
    EXPECT_EQ(netlist_cache_sizes().first, 2u);
    // Leaves the caches empty with capacity 64 for later tests.
    set_netlist_cache_capacity(64);
    clear_netlist_caches();
    EXPECT_EQ(netlist_cache_sizes(), (std::pair<uint64_t, uint64_t>(0, 0)));
}

TEST(NetlistNetsTest, BoundaryTerminalNamesTheInstanceTerminalBeneathIt) {
    auto pad = build({{{m1, 0, 0, 1, 1}}, {{m1, 0, 0, 1, 1}}});
    pad->name = "pad";
    auto top = make_component("top", pad->technology);
    // Two pad instances, at the origin and 5 µm to the right, each with its own t0 on a 1 µm
    // square.
    top->references = {std::make_shared<Reference>(pad, Vector2i(0, 0), 0.0, 1.0, false),
                       std::make_shared<Reference>(pad, Vector2i(5 * um, 0), 0.0, 1.0, false)};
    // Boundary terminal A lies exactly on instance 0's t0.
    top->add_terminal(std::make_shared<Terminal>(m1, rectangle({m1, 0, 0, 1, 1})), "A", false,
                      m1);
    ErrorHandler error;
    const Netlist netlist = get_netlist(*top, error, true, true, conducting(true), nullptr);
    ASSERT_EQ(netlist.terminals.size(), 1u);
    // The key names instance 0's terminal t0, and the map gives the boundary name A for it.
    EXPECT_EQ(netlist.terminals.at({0, "t0", "", false}), "A");
    ASSERT_EQ(netlist.nets.size(), 2u);
    // Each instance terminal forms its own net, and the first holds instance 0's t0 alone.
    EXPECT_EQ(netlist.nets[0], (std::vector<InstanceTerminal>{{0, "t0", "", false}}));
    // Only one dangling warning is expected for the two single-terminal nets.
    ASSERT_EQ(error.warnings.size(), 1u);
    EXPECT_EQ(error.warnings[0],
              "Terminal 't0' from reference to 'pad' is dangling: it forms a net with no other "
              "terminal.");
}

}  // namespace
}  // namespace ostra
