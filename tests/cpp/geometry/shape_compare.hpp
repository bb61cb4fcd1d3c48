#pragma once

#include <boost/polygon/polygon.hpp>

#include "geometry/polygon.hpp"

namespace ostra::test {

// Area (square database units) of the symmetric difference of two polygons, whatever the
// orientation of their rings: 0 when they cover the same region.
inline double symmetric_difference_area(const Polygon& a, const Polygon& b) {
    namespace bp = boost::polygon;
    using namespace bp::operators;
    auto to_set = [](const Polygon& p) {
        bp::polygon_set_data<int64_t> set;
        auto insert = [&set](const Ring& ring, bool hole) {
            std::vector<bp::point_data<int64_t>> points;
            for (const Vector2i& v : ring) points.emplace_back(v[0], v[1]);
            set.insert(bp::polygon_data<int64_t>(points.begin(), points.end()), hole);
        };
        insert(p.vertices, false);
        for (const Ring& hole : p.holes) insert(hole, true);
        return set;
    };
    bp::polygon_set_data<int64_t> result;
    result = to_set(a) ^ to_set(b);
    return static_cast<double>(bp::area(result));
}

}  // namespace ostra::test
