#pragma once

#include <vector>

#include "geometry/polygon.hpp"

namespace ostra::testing {

// Twice the unsigned area enclosed by a ring, exact.
inline __int128 doubled_ring_area(const Ring& ring) {
    __int128 sum = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vector2i& a = ring[i];
        const Vector2i& b = ring[(i + 1) % ring.size()];
        sum += static_cast<__int128>(a.x()) * b.y() - static_cast<__int128>(b.x()) * a.y();
    }
    return sum < 0 ? -sum : sum;
}

// Twice the area of a set of disjoint polygons: outer areas minus hole areas, whatever the ring
// orientation.
inline __int128 doubled_area(const std::vector<Polygon>& polygons) {
    __int128 sum = 0;
    for (const Polygon& p : polygons) {
        sum += doubled_ring_area(p.vertices);
        for (const Ring& hole : p.holes) sum -= doubled_ring_area(hole);
    }
    return sum;
}

inline double area(const std::vector<Polygon>& polygons) {
    return static_cast<double>(doubled_area(polygons)) / 2.0;
}

// An axis-aligned rectangle from its corners, counter-clockwise.
inline Polygon box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return Polygon(Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

}  // namespace ostra::testing
