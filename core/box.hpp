#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/vector.hpp"

namespace ostra {

// Axis-aligned box given by its minimum corner then its maximum corner (both inclusive).
// A default-constructed box is empty (min above max) and is neutral under join: joining it with
// any box or point gives that box or point.
template <typename T, std::size_t N>
struct BasicBox {
    using Point = Vector<T, N>;

    Point min;
    Point max;

    constexpr BasicBox() {
        for (std::size_t i = 0; i < N; ++i) {
            min.e[i] = std::numeric_limits<T>::max();
            max.e[i] = std::numeric_limits<T>::lowest();
        }
    }
    constexpr BasicBox(const Point& lo, const Point& hi) : min(lo), max(hi) {}

    // True when any minimum coordinate lies above its maximum.
    constexpr bool empty() const {
        for (std::size_t i = 0; i < N; ++i)
            if (min.e[i] > max.e[i]) return true;
        return false;
    }

    // Grows the box to cover the point.
    constexpr BasicBox& join(const Point& p) {
        for (std::size_t i = 0; i < N; ++i) {
            min.e[i] = std::min(min.e[i], p.e[i]);
            max.e[i] = std::max(max.e[i], p.e[i]);
        }
        return *this;
    }

    // Grows the box to cover another box; an empty box changes nothing.
    constexpr BasicBox& join(const BasicBox& b) {
        if (b.empty()) return *this;
        join(b.min);
        return join(b.max);
    }

    // Extent along each axis; meaningless for an empty box.
    constexpr Point size() const { return max - min; }

    // True when the point lies inside or on the border.
    constexpr bool contains(const Point& p) const {
        for (std::size_t i = 0; i < N; ++i)
            if (p.e[i] < min.e[i] || p.e[i] > max.e[i]) return false;
        return true;
    }

    // True when the boxes share at least one point (touching counts); false if either is empty.
    constexpr bool overlaps(const BasicBox& b) const {
        if (empty() || b.empty()) return false;
        for (std::size_t i = 0; i < N; ++i)
            if (b.max.e[i] < min.e[i] || b.min.e[i] > max.e[i]) return false;
        return true;
    }

    friend constexpr bool operator==(const BasicBox& a, const BasicBox& b) = default;
};

// Planar box in database units.
using Box = BasicBox<int64_t, 2>;
// Three-dimensional box in database units (bounds of solids).
using Box3 = BasicBox<int64_t, 3>;
using Box2d = BasicBox<double, 2>;
using Box3d = BasicBox<double, 3>;

}  // namespace ostra
