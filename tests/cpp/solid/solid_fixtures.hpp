/*
 * Shared builders for the solid tests: a fake medium, axis-aligned square rings, a signed mesh
 * volume and a tetrahedron over that medium.
 */
#pragma once

#include <memory>
#include <vector>

#include "../core/fake_objects.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "solid/polyhedron.hpp"

namespace ostra::solid_test {

// Each call makes a new FakeMedium, so separate calls give separate medium objects.
inline std::shared_ptr<Medium> medium(const std::string& name = "m") {
    return std::make_shared<testing_fakes::FakeMedium>(name);
}

// Axis-aligned square ring, counter-clockwise unless `clockwise`.
inline Ring square(int64_t x0, int64_t y0, int64_t size, bool clockwise = false) {
    Ring r{{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
    if (clockwise) std::reverse(r.begin(), r.end());
    return r;
}

// Signed volume of a mesh (positive for outward triangles), in cubic database units.
inline double mesh_volume(const Polyhedron& p) {
    double total = 0;
    for (const auto& t : p.triangles) {
        const Vector3i& a = p.vertices[t[0]];
        const Vector3i& b = p.vertices[t[1]];
        const Vector3i& c = p.vertices[t[2]];
        const double ax = a[0], ay = a[1], az = a[2];
        const double bx = b[0], by = b[1], bz = b[2];
        const double cx = c[0], cy = c[1], cz = c[2];
        // Each face adds a · (b × c), six times its signed volume from the origin; for the
        // size-100000 tetrahedron only face {1, 2, 3} avoids the origin, giving 100000³ and a
        // volume of about 1.67e14.
        total += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    }
    return total / 6.0;
}

// Regular tetrahedron with outward faces.
inline std::shared_ptr<Polyhedron> tetrahedron(int64_t size = 100000) {
    std::vector<Vector3i> v{{0, 0, 0}, {size, 0, 0}, {0, size, 0}, {0, 0, size}};
    std::vector<Polyhedron::Triangle> t{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    return std::make_shared<Polyhedron>(std::move(v), std::move(t), medium());
}

}  // namespace ostra::solid_test
