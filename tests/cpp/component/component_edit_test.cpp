/*
 * Exercises the editing and output operations of Component: flattening, clipping with set_bounds,
 * slice profiles, export preparation and naming, mask building, port detection and SVG rendering.
 * Two helpers build the fixtures: box_component makes a component holding one rectangle, and place
 * wraps a component in a Reference with an origin, rotation and repetition. total_area sums the
 * structure areas to check the result of flattening. Each test builds its own small hierarchy,
 * runs one operation with a fresh ErrorHandler, and checks the counts, areas, names or text that
 * come out. expect_well_formed_svg is a structural checker that the SVG test applies to both
 * component and reference output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "component/component.hpp"
#include "component/export.hpp"
#include "core/structure.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "technology/layer_spec.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {
namespace {

// Builds a component with its own empty Technology and a single unrotated rectangle on the given
// layer, {1, 0} by default. Being in the anonymous namespace gives it internal linkage, so the
// identical helper in the hierarchy tests does not clash at link time.
std::shared_ptr<Component> box_component(const std::string& name, Box box, Layer layer = {1, 0}) {
    auto c = make_component(name, std::make_shared<Technology>());
    c->structures[layer].push_back(std::make_shared<Rectangle>(box, 0.0));
    return c;
}

// Wraps the component in a reference and sets its placement, using a default Repetition when none
// is given. The bounds tests show the repetition fields as columns, rows and an unrotated spacing
// vector, so {2, 1, {5000, 0}} means two copies 5000 apart in x.
std::shared_ptr<Reference> place(std::shared_ptr<Component> c, Vector2i origin, double rotation = 0,
                                 Repetition repetition = {}) {
    auto r = make_reference(std::move(c));
    r->origin = origin;
    r->rotation = rotation;
    r->repetition = repetition;
    return r;
}

// Adds the absolute area of every structure on every layer, so the total does not depend on the
// sign that area() gives a structure's orientation.
double total_area(const Component& c) {
    ErrorHandler error;
    double area = 0;
    for (const auto& [layer, list] : c.structures)
        for (const auto& s : list) area += std::fabs(s->area(error).to_double());
    return area;
}

TEST(ComponentEditTest, FlattenPlacesEveryInstance) {
    auto unit = box_component("U", {{0, 0}, {1000, 500}});
    unit->labels[{3, 0}].push_back(make_label("u"));
    auto middle = make_component("M", nullptr);
    // M holds two copies of U rotated by 90 degrees; the rotation leaves each copy's area at 1000
    // × 500.
    middle->references.push_back(place(unit, {0, 0}, 90, {2, 1, {5000, 0}}));
    auto top = make_component("T", nullptr);
    top->structures[(Layer{1, 0})].push_back(std::make_shared<Rectangle>(Box{{0, 0}, {200, 200}}, 0.0));
    // Three rows of M give 3 × 2 = 6 placed copies of U after flattening.
    top->references.push_back(place(middle, {10000, 0}, 0, {1, 3, {0, 8000}}));
    // A repetition with zero columns places no instance, so this reference adds no structures or
    // labels.
    top->references.push_back(place(unit, {0, 0}, 0, {0, 4, {0, 0}}));
    ErrorHandler error;
    top->flatten(error);
    EXPECT_EQ(error.level, 0);
    EXPECT_TRUE(top->references.empty());
    // The seven structures are T's own 200 × 200 square plus the six U rectangles. The six labels
    // are U's single label, once per copy.
    EXPECT_EQ(top->structure_count(), 7u);
    EXPECT_DOUBLE_EQ(total_area(*top), 200.0 * 200 + 6 * 1000.0 * 500);
    EXPECT_EQ(top->label_count(), 6u);
}

TEST(ComponentEditTest, SetBoundsClipsAndKeepsInsideLabelsOfStraddlingReferences) {
    // The bounds box spans x 0..500 and y −1000..500. The U copies at the origin and at (200, 200)
    // cross its edge and are clipped into plain structures. The copy at (−3000, 0) lies wholly
    // outside and is dropped. From each straddling copy only "in" survives, because "out" lands at
    // (900, 900) and (1100, 1100), both past x = 500.
    auto unit = box_component("U", {{0, 0}, {1000, 1000}});
    unit->labels[{3, 0}].push_back(make_label("in"));
    auto far_label = make_label("out");
    far_label->origin = {900, 900};
    unit->labels[{3, 0}].push_back(far_label);
    auto top = make_component("T", nullptr);
    top->references.push_back(place(unit, {0, 0}));                            // straddles
    top->references.push_back(place(unit, {-3000, 0}));                        // outside
    top->references.push_back(place(unit, {200, 200}, 0, {1, 1, {0, 0}}));     // straddles
    auto small = box_component("S", {{0, 0}, {400, 400}});
    // S's first copy covers x 0..400 and y −1000..−600, wholly inside the box. Its second copy, at
    // x 1000..1400, is outside.
    top->references.push_back(place(small, {0, -1000}, 0, {2, 1, {1000, 0}}));  // array across
    top->structures[(Layer{2, 0})].push_back(
        std::make_shared<Rectangle>(Box{{-600, 100}, {600, 300}}, 90.0));
    ErrorHandler error;
    top->set_bounds(Box{{0, -1000}, {500, 500}}, error);
    EXPECT_EQ(error.level, 0) << error.message;
    // The first array instance lies inside and stays whole, the second one vanishes.
    ASSERT_EQ(top->references.size(), 1u);
    // The reference that stays whole keeps its origin, but its repetition shrinks to the one copy
    // that lies inside.
    EXPECT_EQ(top->references[0]->origin, (Vector2i{0, -1000}));
    EXPECT_EQ(top->references[0]->repetition.size(), 1u);
    ASSERT_TRUE(top->labels.count(Layer{3, 0}));
    EXPECT_EQ(top->labels[(Layer{3, 0})].size(), 2u);  // "in" of both straddling references
    // Everything left after clipping, including the pieces cut from the straddling references,
    // must fit within the requested bounds.
    for (const auto& [layer, list] : top->structures)
        for (const auto& s : list) {
            Box b = s->bounds(error);
            EXPECT_TRUE(b.min.x() >= 0 && b.max.x() <= 500 && b.min.y() >= -1000 && b.max.y() <= 500);
        }
    // Clipped rectangles stay rectangles; the rotated one becomes a polygon.
    EXPECT_NE(std::dynamic_pointer_cast<Rectangle>(top->structures[(Layer{1, 0})][0]), nullptr);
    ASSERT_TRUE(top->structures.count(Layer{2, 0}));
    EXPECT_NE(std::dynamic_pointer_cast<Polygon>(top->structures[(Layer{2, 0})][0]), nullptr);
}

TEST(ComponentEditTest, SliceProfileOfTwoStrips) {
    // Both strips run along x and are symmetric about y = 0: the one on {1, 0} is 250000 tall and
    // the one on {2, 0} is 50000 tall.
    auto c = make_component("W", nullptr);
    c->structures[{1, 0}].push_back(std::make_shared<Rectangle>(Box{{0, -125000}, {1000000, 125000}}, 0.0));
    c->structures[{2, 0}].push_back(std::make_shared<Rectangle>(Box{{0, -25000}, {1000000, 25000}}, 0.0));
    ErrorHandler error;
    auto profile = c->slice_profile(0, 500000, 0, 1000000, -1, error);
    ASSERT_EQ(profile.size(), 2u);
    // Each entry holds a width, an offset and a layer. The widths equal the full heights of the
    // strips, and the offsets are 0 because both strips are symmetric about the axis.
    EXPECT_EQ(profile[0], std::make_tuple(int64_t{250000}, int64_t{0}, Layer{1, 0}));
    EXPECT_EQ(profile[1], std::make_tuple(int64_t{50000}, int64_t{0}, Layer{2, 0}));
    // With the fourth argument at 0 instead of 1000000, both layers are still listed, but the
    // first width drops to 0.
    auto zero = c->slice_profile(0, 500000, 0, 0, -1, error);
    ASSERT_EQ(zero.size(), 2u);
    EXPECT_EQ(std::get<0>(zero[0]), 0);
}

TEST(ComponentEditTest, ExportNamesAreUniqueAndSourcesUntouched) {
    // a1 and a2 are distinct components that share the name "A", and a third component has an
    // empty name. a1 is placed twice to show that a component is exported once, however often it
    // is referenced.
    auto a1 = box_component("A", {{0, 0}, {100, 100}});
    auto a2 = box_component("A", {{0, 0}, {200, 200}});
    auto unnamed = box_component("", {{0, 0}, {100, 100}});
    auto top = make_component("top", nullptr);
    top->references = {place(a1, {0, 0}), place(a2, {0, 0}), place(unnamed, {0, 0}), place(a1, {5, 5})};
    ExportList list;
    ExportMap map;
    ErrorHandler error;
    ASSERT_TRUE(prepare_export_components({top}, list, map, nullptr, error));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->name, "top");
    EXPECT_EQ(list[1]->name, "A");
    // The second "A" gets the suffix _1 and the empty name becomes C_0. The renaming is reported
    // as a warning (level 1), not an error.
    EXPECT_EQ(list[2]->name, "A_1");
    EXPECT_EQ(list[3]->name, "C_0");
    EXPECT_EQ(error.level, 1);
    EXPECT_EQ(error.warnings[0],
              "The following components have been renamed in the layout because all names must be "
              "non-empty and unique: 'A_1', 'C_0'.");
    // Renaming applies to the exported copies: the source a2 keeps its name, and the map links
    // each source pointer to its copy.
    EXPECT_EQ(a2->name, "A");
    EXPECT_EQ(map.at(a2.get()), list[2]);

    int calls = 0;
    ExportList refused_list;
    ExportMap refused_map;
    ErrorHandler refused;
    // The callback passes its first call and fails on any later call for a component named "A".
    // Export preparation therefore returns false with a level-2 error that names that component.
    EXPECT_FALSE(prepare_export_components(
        {top}, refused_list, refused_map,
        [&](const std::shared_ptr<Component>& c) { return ++calls < 2 || c->name != "A"; }, refused));
    EXPECT_EQ(refused.level, 2);
    EXPECT_EQ(refused.message, "Pre-export function failed for component 'A'.");

    // Characters such as '/' and ':' are dropped from the name before the extension is appended.
    EXPECT_EQ(default_layout_filename("arm/left:1", ".gds"), "armleft1.gds");
    // When nothing usable remains of the name, the stem falls back to "component".
    EXPECT_EQ(default_layout_filename("\xc3\xa9", ".oas"), "component.oas");
    // top is listed twice and two components are reported renamed. A second call returns nothing,
    // which shows the first call left the names unique.
    auto renamed = assign_unique_names({top, top});
    EXPECT_EQ(renamed.size(), 2u);
    EXPECT_TRUE(assign_unique_names({top, top}).empty());
}

TEST(ComponentEditTest, ExportRefusesReferenceCycles) {
    auto a = make_component("A", nullptr);
    auto b = make_component("B", nullptr);
    a->references.push_back(make_reference(b));
    b->references.push_back(make_reference(a));
    ExportList list;
    ExportMap map;
    ErrorHandler error;
    // The A–B loop makes export preparation return false, naming the component where the cycle was
    // found.
    EXPECT_FALSE(prepare_export_components({a}, list, map, nullptr, error));
    EXPECT_EQ(error.message, "Reference cycle found in component 'A'.");
    // Clearing B's references breaks the loop of owning pointers between A and B, so both
    // components can be released when the test ends.
    b->references.clear();
}

TEST(ComponentMaskTest, MasksMergeSubtractAndBound) {
    // The two U copies, at x 0 and x 500, overlap and merge into one 1500 × 1000 polygon. Layer
    // {2, 0} holds a 500 × 500 square at the origin.
    auto unit = box_component("U", {{0, 0}, {1000, 1000}});
    auto top = make_component("T", nullptr);
    top->references.push_back(place(unit, {0, 0}));
    top->references.push_back(place(unit, {500, 0}));
    top->structures[{2, 0}].push_back(std::make_shared<Rectangle>(Box{{0, 0}, {500, 500}}, 0.0));
    ErrorHandler error;
    // One MaskCache is shared by all four build_mask calls below.
    MaskCache cache;
    auto merged = top->build_mask(MaskSpec(Layer{1, 0}), 0, cache, error);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_DOUBLE_EQ(std::fabs(merged[0].area().to_double()), 1500.0 * 1000);
    // Subtracting the square leaves 1500000 − 250000 = 1250000. The result may be split into
    // several polygons, so their areas are summed.
    auto difference = top->build_mask(MaskSpec(Layer{1, 0}) - MaskSpec(Layer{2, 0}), 0, cache, error);
    double area = 0;
    for (const Polygon& p : difference) area += std::fabs(p.area().to_double());
    EXPECT_DOUBLE_EQ(area, 1500.0 * 1000 - 500.0 * 500);
    // A layer with no shapes gives an empty mask, and subtracting from an empty mask stays empty.
    EXPECT_TRUE(top->build_mask(MaskSpec(Layer{9, 0}) - MaskSpec(Layer{2, 0}), 0, cache, error).empty());
    // A default MaskSpec gives one polygon whose bounds match the component's overall extent of
    // 0..1500 × 0..1000.
    auto bounds = top->build_mask(MaskSpec(), 0, cache, error);
    ASSERT_EQ(bounds.size(), 1u);
    EXPECT_EQ(bounds[0].bounds(), (Box{{0, 0}, {1500, 1000}}));
    EXPECT_EQ(error.level, 0) << error.message;
}

TEST(ComponentPortDetectionTest, WaveguideEndsGivePortsFacingIn) {
    // A strip 1000000 long with a 50000-wide core on {1, 0} inside a 200000-wide cladding on {2,
    // 0}. The spec's two path profiles describe the same layers and widths.
    auto c = make_component("W", nullptr);
    c->structures[{1, 0}].push_back(std::make_shared<Rectangle>(Box{{0, -25000}, {1000000, 25000}}, 0.0));
    c->structures[{2, 0}].push_back(std::make_shared<Rectangle>(Box{{0, -100000}, {1000000, 100000}}, 0.0));
    auto spec = std::make_shared<PortSpec>("strip", 100000, Vector2i{0, 10000});
    spec->path_profiles["clad"] = PathProfile{200000, 0, {2, 0}};
    spec->path_profiles["core"] = PathProfile{50000, 0, {1, 0}};
    // A box spanning a quarter of the int64 range in each direction, so the search region covers
    // the whole component.
    Box everywhere{{INT64_MIN / 4, INT64_MIN / 4}, {INT64_MAX / 4, INT64_MAX / 4}};
    std::vector<std::shared_ptr<Port>> found;
    ErrorHandler error;
    c->detect_ports({spec}, everywhere, true, found, error, 10.0);
    ASSERT_EQ(found.size(), 2u) << error.message;
    // The ports sit on the axis at the two ends. An input_direction of 0 at x = 0 and 180 at x =
    // 1000000 points each port into the waveguide.
    EXPECT_EQ(found[0]->center, (Vector2i{0, 0}));
    EXPECT_DOUBLE_EQ(found[0]->input_direction, 0.0);
    EXPECT_EQ(found[1]->center, (Vector2i{1000000, 0}));
    EXPECT_DOUBLE_EQ(found[1]->input_direction, 180.0);

    // A port the component already has is not reported again.
    c->add_port(found[0], "P0");
    std::vector<std::shared_ptr<Port>> again;
    c->detect_ports({spec}, everywhere, true, again, error, 10.0);
    EXPECT_EQ(again.size(), 1u);

    // A specification whose only profile spans its whole width finds nothing.
    auto wide = std::make_shared<PortSpec>("wide", 50000, Vector2i{0, 10000});
    wide->path_profiles["core"] = PathProfile{50000, 0, {1, 0}};
    std::vector<std::shared_ptr<Port>> none;
    c->detect_ports({wide}, everywhere, true, none, error, 10.0);
    EXPECT_TRUE(none.empty());
}

// Tags balance, every attribute value is quoted, and every href="#id" names an id of the text.
void expect_well_formed_svg(const std::string& svg) {
    // Holds the names of open elements; each closing tag must match the name on top. An ASSERT
    // failure in this helper returns only from the helper, and the calling test keeps running.
    std::vector<std::string> stack;
    // Scanning starts at the root svg element, so any prolog before it is not checked as a tag.
    std::size_t i = svg.find("<svg");
    ASSERT_NE(i, std::string::npos);
    while ((i = svg.find('<', i)) != std::string::npos) {
        std::size_t end = svg.find('>', i);
        ASSERT_NE(end, std::string::npos);
        std::string tag = svg.substr(i + 1, end - i - 1);
        // An odd number of double quotes means some attribute value is unquoted or contains an
        // unescaped quote.
        ASSERT_EQ(std::count(tag.begin(), tag.end(), '"') % 2, 0) << tag;
        // Every ampersand inside a tag must start one of the five predefined XML entities.
        for (std::size_t amp = tag.find('&'); amp != std::string::npos; amp = tag.find('&', amp + 1))
            ASSERT_TRUE(std::regex_search(tag.substr(amp), std::regex("^&(quot|amp|apos|lt|gt);")))
                << tag;
        // A closing tag pops its name. A tag ending in '/' closes itself and leaves the stack
        // unchanged.
        if (tag[0] == '/') {
            std::string name = tag.substr(1);
            ASSERT_FALSE(stack.empty()) << name;
            EXPECT_EQ(stack.back(), name);
            stack.pop_back();
        } else if (tag.back() != '/') {
            stack.push_back(tag.substr(0, tag.find_first_of(" >")));
        }
        // Resuming at the '>' lets the next search find the following tag.
        i = end;
    }
    EXPECT_TRUE(stack.empty());
    // Ids must be unique across the document before the href targets are checked against them.
    std::set<std::string> ids;
    std::regex id_pattern(" id=\"([^\"]*)\"");
    for (std::sregex_iterator it(svg.begin(), svg.end(), id_pattern), last; it != last; ++it)
        EXPECT_TRUE(ids.insert((*it)[1]).second) << "duplicate id " << (*it)[1];
    // Every internal href="#..." must name one of the collected ids.
    std::regex href_pattern("href=\"#([^\"]*)\"");
    for (std::sregex_iterator it(svg.begin(), svg.end(), href_pattern), last; it != last; ++it)
        EXPECT_TRUE(ids.count((*it)[1])) << "unresolved href " << (*it)[1];
}

TEST(ComponentSvgTest, DocumentIsWellFormedAndEveryHrefResolves) {
    auto technology = std::make_shared<Technology>();
    technology->layers["core"] = std::make_shared<LayerSpec>(Layer{1, 0}, "core", Color{255, 25, 25, 24},
                                                             FillPattern::double_slash, false, false);
    // The name contains <, & and a double quote, and all three must appear escaped wherever the
    // name is written into an attribute.
    auto leaf = box_component("<leaf & \"quoted\">", {{0, 0}, {1000, 1000}});
    leaf->technology = technology;
    leaf->pda_id = "pda\"id";
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
    leaf->add_port(make_port({0, 500}, 0, 0, spec, true, false), "P0");
    auto middle = make_component("middle", technology);
    auto a = place(leaf, {0, 0});
    auto b = place(leaf, {5000, 0}, 90, {2, 3, {2000, 2000}});
    middle->references = {a, b};
    // Links port P0 of placement a with port P0 of the repeated placement b.
    middle->virtual_connections.push_back({a, "P0", 0, b, "P0", 5});
    auto top = make_component("top", technology);
    top->references = {place(middle, {0, 0}), place(leaf, {0, -3000}, 45)};
    // Each of the depths -1, 1 and 0 is rendered with fresh ids, and every result must be well
    // formed.
    for (int64_t depth : {-1, 1, 0}) {
        SvgComponentIds ids;
        ErrorHandler error;
        std::string svg = top->to_svg(ids, false, false, true, true, depth, error);
        EXPECT_EQ(error.level, 0) << error.message;
        SCOPED_TRACE(depth);
        expect_well_formed_svg(svg);
        EXPECT_NE(svg.find("height=\"20.000000rem\""), std::string::npos);
    }
    SvgComponentIds ids;
    ErrorHandler error;
    // A reference also renders on its own. Its data-name carries the escaped leaf name, and its id
    // carries the escaped pda_id.
    std::string reference_svg = top->references[0]->to_svg(ids, false, -1, error);
    expect_well_formed_svg(reference_svg);
    EXPECT_NE(reference_svg.find("data-name=\"&lt;leaf &amp; &quot;quoted&quot;&gt;\""), std::string::npos);
    EXPECT_NE(reference_svg.find("id=\"pda&quot;id\""), std::string::npos);
}

}  // namespace
}  // namespace ostra
