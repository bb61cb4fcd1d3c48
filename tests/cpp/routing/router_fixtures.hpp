#pragma once

#include <cmath>
#include <memory>
#include <numbers>

#include "component/component.hpp"
#include "core/error_handler.hpp"
#include "geometry/polygon.hpp"
#include "routing/router/optical_router.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace ostra::testing {

inline constexpr int64_t um = 100000;

inline std::shared_ptr<PortSpec> strip_spec() {
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
    spec->path_profiles["core"] = PathProfile{50000, 0, {1, 0}};
    return spec;
}

inline void add_polygon(Component& component, Ring ring) {
    component.structures[Layer{1, 0}].push_back(std::make_shared<Polygon>(std::move(ring)));
}

// A left-turning bend of radius r: P0 at (0, 0) entering along +x, P1 at (r, r) leaving along
// +y; a quarter annulus of the given width. Directions of both ports can be overridden.
inline std::shared_ptr<Component> make_bend(int64_t r, int64_t width, double d0 = 0,
                                            double d1 = 270, bool polygons = true) {
    auto bend = make_component("bend", nullptr);
    auto spec = strip_spec();
    bend->add_port(make_port({0, 0}, d0, 0, spec, true, false), "P0");
    bend->add_port(make_port({r, r}, d1, 0, spec, true, false), "P1");
    if (polygons) {
        Ring ring;
        const int n = 16;
        for (int i = 0; i <= n; ++i) {
            double a = -std::numbers::pi / 2 + std::numbers::pi / 2 * i / n;
            ring.push_back({std::llround((r + width / 2.0) * std::cos(a)),
                            r + std::llround((r + width / 2.0) * std::sin(a))});
        }
        for (int i = n; i >= 0; --i) {
            double a = -std::numbers::pi / 2 + std::numbers::pi / 2 * i / n;
            ring.push_back({std::llround((r - width / 2.0) * std::cos(a)),
                            r + std::llround((r - width / 2.0) * std::sin(a))});
        }
        add_polygon(*bend, std::move(ring));
    }
    return bend;
}

// A cross of two arms of half-length a and the given width, ports W, E, S, N at the arm ends.
inline std::shared_ptr<Component> make_crossing(int64_t a, int64_t width) {
    auto crossing = make_component("crossing", nullptr);
    auto spec = strip_spec();
    crossing->add_port(make_port({-a, 0}, 0, 0, spec, true, false), "W");
    crossing->add_port(make_port({a, 0}, 180, 0, spec, true, false), "E");
    crossing->add_port(make_port({0, -a}, 90, 0, spec, true, false), "S");
    crossing->add_port(make_port({0, a}, 270, 0, spec, true, false), "N");
    int64_t h = width / 2;
    add_polygon(*crossing, {{-a, -h}, {a, -h}, {a, h}, {-a, h}});
    add_polygon(*crossing, {{-h, -a}, {h, -a}, {h, a}, {-h, a}});
    return crossing;
}

// A straight of width 0.5 micrometres from (0, 0) to the displacement, ports A and B.
inline std::shared_ptr<Component> make_straight(Vector2i d, const std::shared_ptr<PortSpec>& spec,
                                                ErrorHandler&) {
    auto c = make_component("straight", nullptr);
    const double angle = std::atan2(double(d.y()), double(d.x())) * 180.0 / 3.141592653589793;
    c->add_port(make_port({0, 0}, angle, 0, spec, true, false), "A");
    c->add_port(make_port(d, angle + 180.0, 0, spec, true, false), "B");
    const double length = std::hypot(double(d.x()), double(d.y()));
    const int64_t nx = std::llround(-double(d.y()) / length * 25000);
    const int64_t ny = std::llround(double(d.x()) / length * 25000);
    add_polygon(*c, {{-nx, -ny}, {d.x() - nx, d.y() - ny}, {d.x() + nx, d.y() + ny}, {nx, ny}});
    return c;
}

// An s-bend of width 0.5 micrometres from (0, 0) to (length, offset), ports A and B.
inline std::shared_ptr<Component> make_s_bend(int64_t length, int64_t offset,
                                              const std::shared_ptr<PortSpec>& spec,
                                              ErrorHandler&) {
    auto c = make_component("s_bend", nullptr);
    c->add_port(make_port({0, 0}, 0, 0, spec, true, false), "A");
    c->add_port(make_port({length, offset}, 180, 0, spec, true, false), "B");
    add_polygon(*c, {{0, -25000}, {length, offset - 25000}, {length, offset + 25000}, {0, 25000}});
    return c;
}

// S-bend sections of length `length` that shift a route left by the offset.
inline SectionFactory section_factory(int64_t length, int64_t width) {
    return [=](int64_t offset) {
        auto section = make_component("s_bend", nullptr);
        auto spec = strip_spec();
        section->add_port(make_port({0, 0}, 0, 0, spec, true, false), "A");
        section->add_port(make_port({length, offset}, 180, 0, spec, true, false), "B");
        int64_t h = width / 2;
        add_polygon(*section, {{0, -h}, {length, offset - h}, {length, offset + h}, {0, h}});
        return section;
    };
}

inline OpticalRouterSettings basic_settings() {
    OpticalRouterSettings s;
    s.bend = make_bend(2 * um, 50000);
    s.length_cost = 1.0;
    s.bend90_cost = 5.0;
    s.grid_size = um;
    s.max_iterations = 100000;
    s.search_margin = 10 * um;
    return s;
}

inline std::shared_ptr<Port> port_at(int64_t x, int64_t y, double direction) {
    return make_port({x, y}, direction, 0, strip_spec(), true, false);
}

}  // namespace ostra::testing
