#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace ostra {

// Fixed-size coordinate tuple with element-wise arithmetic. Planar layout points are
// Vector2i in database units (1e-5 micrometre); Vector2d holds micrometres or unit-free pairs.
template <typename T, std::size_t N>
struct Vector {
    std::array<T, N> e{};

    constexpr Vector() = default;
    template <typename... U>
        requires(sizeof...(U) == N && N > 1)
    constexpr Vector(U... values) : e{static_cast<T>(values)...} {}
    constexpr explicit Vector(T value)
        requires(N == 1)
        : e{value} {}

    static constexpr std::size_t size() { return N; }

    constexpr T& operator[](std::size_t i) { return e[i]; }
    constexpr const T& operator[](std::size_t i) const { return e[i]; }

    constexpr T& x() { return e[0]; }
    constexpr T x() const { return e[0]; }
    constexpr T& y()
        requires(N > 1)
    {
        return e[1];
    }
    constexpr T y() const
        requires(N > 1)
    {
        return e[1];
    }
    constexpr T& z()
        requires(N > 2)
    {
        return e[2];
    }
    constexpr T z() const
        requires(N > 2)
    {
        return e[2];
    }

    constexpr T* data() { return e.data(); }
    constexpr const T* data() const { return e.data(); }

    constexpr Vector& operator+=(const Vector& o) {
        for (std::size_t i = 0; i < N; ++i) e[i] += o.e[i];
        return *this;
    }
    constexpr Vector& operator-=(const Vector& o) {
        for (std::size_t i = 0; i < N; ++i) e[i] -= o.e[i];
        return *this;
    }
    constexpr Vector& operator*=(T s) {
        for (std::size_t i = 0; i < N; ++i) e[i] *= s;
        return *this;
    }
    constexpr Vector& operator/=(T s) {
        for (std::size_t i = 0; i < N; ++i) e[i] /= s;
        return *this;
    }

    friend constexpr Vector operator+(Vector a, const Vector& b) { return a += b; }
    friend constexpr Vector operator-(Vector a, const Vector& b) { return a -= b; }
    friend constexpr Vector operator*(Vector a, T s) { return a *= s; }
    friend constexpr Vector operator*(T s, Vector a) { return a *= s; }
    friend constexpr Vector operator/(Vector a, T s) { return a /= s; }
    friend constexpr Vector operator-(Vector a) {
        for (std::size_t i = 0; i < N; ++i) a.e[i] = -a.e[i];
        return a;
    }

    // Exact element-wise comparison; ordering is lexicographic (x first).
    friend constexpr bool operator==(const Vector& a, const Vector& b) {
        // Element by element rather than the array's comparison, which calls memcmp.
        for (std::size_t i = 0; i < N; ++i)
            if (!(a.e[i] == b.e[i])) return false;
        return true;
    }
    friend constexpr auto operator<=>(const Vector& a, const Vector& b) = default;

    // Element-wise conversion (static_cast, so doubles truncate toward zero).
    template <typename U>
    constexpr Vector<U, N> cast() const {
        Vector<U, N> r;
        for (std::size_t i = 0; i < N; ++i) r.e[i] = static_cast<U>(e[i]);
        return r;
    }
};

// Sum of element-wise products, accumulated in T.
template <typename T, std::size_t N>
constexpr T dot(const Vector<T, N>& a, const Vector<T, N>& b) {
    T r{};
    for (std::size_t i = 0; i < N; ++i) r += a.e[i] * b.e[i];
    return r;
}

// z component of the 3D cross product of two planar vectors.
template <typename T>
constexpr T cross(const Vector<T, 2>& a, const Vector<T, 2>& b) {
    return a.e[0] * b.e[1] - a.e[1] * b.e[0];
}

template <typename T>
constexpr Vector<T, 3> cross(const Vector<T, 3>& a, const Vector<T, 3>& b) {
    return {a.e[1] * b.e[2] - a.e[2] * b.e[1], a.e[2] * b.e[0] - a.e[0] * b.e[2],
            a.e[0] * b.e[1] - a.e[1] * b.e[0]};
}

// Euclidean length computed in double.
template <typename T, std::size_t N>
double length(const Vector<T, N>& a) {
    double s = 0;
    for (std::size_t i = 0; i < N; ++i)
        s += static_cast<double>(a.e[i]) * static_cast<double>(a.e[i]);
    return std::sqrt(s);
}

// Layout point in database units.
using Vector2i = Vector<int64_t, 2>;
// Pair of doubles (micrometres, or any two real values).
using Vector2d = Vector<double, 2>;
using Vector3i = Vector<int64_t, 3>;
using Vector3d = Vector<double, 3>;
// 32-bit signed pair (compact storage, grid indices).
using Vector2i32 = Vector<int32_t, 2>;
using Vector2u32 = Vector<uint32_t, 2>;

}  // namespace ostra
