/*
 * Implements port-mode key parsing, content equality, copying, key listing and the text form of
 * the scattering matrix. Element keys are pairs of "name@mode" strings; parse_port_mode_key splits
 * them, and port_mode_keys uses it to find the highest mode that element keys mention for a port
 * whose mode count is otherwise unknown. smatrices_equal walks the element map and both port maps
 * in lockstep, relying on std::map keeping both operands in the same sorted order. Maps of shared
 * pointers are copied member by member, so copies share their port objects with the source.
 */
#include "circuit/s_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>

#include "circuit/detail/matrix_elements.hpp"
#include "core/interpolator.hpp"
#include "geometry/transform.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

namespace {

// Keys listed for a port known only by name stop at this mode index, so that a stray key with
// an enormous mode index cannot ask for billions of keys.
constexpr int64_t max_listed_mode = 65535;

// A negative `last` gives the bare name alone; otherwise it gives keys from mode 0 through `last`.
// For example, ("P", 2) gives P@0, P@1 and P@2.
void append_mode_keys(std::vector<std::string>& keys, const std::string& name, int64_t last) {
    if (last < 0) {
        keys.push_back(name);
        return;
    }
    for (int64_t m = 0; m <= last; ++m) keys.push_back(name + "@" + std::to_string(m));
}

}  // namespace

PortModeKey parse_port_mode_key(const std::string& key) {
    PortModeKey result{key, -1};
    // A key shorter than 3 characters cannot hold a one-character name, an '@' and a digit, so it
    // is returned whole as the name.
    if (key.size() < 3) return result;
    // The search starts one character before the end, so a trailing '@' is never the split point
    // and at least one character must follow it. "a@b@12" splits at the second '@' into name "a@b"
    // and mode 12, while "P@" stays a bare name.
    size_t at = key.rfind('@', key.size() - 2);
    if (at == std::string::npos || at == 0) return result;
    int64_t mode = 0;
    for (size_t i = at + 1; i < key.size(); ++i) {
        char c = key[i];
        // Any non-digit after the split point makes the whole key a bare name with mode −1.
        // Leading zeros are accepted, so "P@007" gives mode 7.
        if (c < '0' || c > '9') return result;
        // Stops before mode * 10 + 9 could pass INT64_MAX; a number that overflows is treated like
        // any other non-mode suffix, and the whole key becomes the name.
        if (mode > (INT64_MAX - 9) / 10) return result;
        mode = mode * 10 + (c - '0');
    }
    result.name = key.substr(0, at);
    result.mode = mode;
    return result;
}

namespace {

// Compares exact real and imaginary parts with !=, so a NaN never matches and 0.0 matches −0.0.
bool same_values(const std::vector<std::complex<double>>& a,
                 const std::vector<std::complex<double>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].real() != b[i].real() || a[i].imag() != b[i].imag()) return false;
    return true;
}

// The same object, or null on both sides, is equal. Otherwise centre, bend radius and both flags
// must match exactly, and the input directions must pass is_congruent with 360.0.
bool same_port(const std::shared_ptr<Port>& a, const std::shared_ptr<Port>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->center != b->center || a->bend_radius != b->bend_radius ||
        a->extended != b->extended || a->inverted != b->inverted ||
        !is_congruent(a->input_direction, b->input_direction, 360.0))
        return false;
    // Specifications that are the same object, or null on both sides, match; otherwise both must
    // be present and compare equal by value.
    if (a->spec == b->spec) return true;
    return a->spec && b->spec && *a->spec == *b->spec;
}

bool same_port(const std::shared_ptr<Port3D>& a, const std::shared_ptr<Port3D>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->center != b->center) return false;
    double d = 0.0;
    for (int i = 0; i < 3; ++i) {
        double e = a->input_vector.e[i] - b->input_vector.e[i];
        d += e * e;
    }
    // The Euclidean distance between the input vectors must be below 1e-16. The negated comparison
    // makes a NaN component count as a mismatch.
    if (!(std::sqrt(d) < 1e-16)) return false;
    if (a->mode == b->mode) return true;
    return a->mode && b->mode && *a->mode == *b->mode;
}

// Walks both maps in parallel, relying on the same key order in each. The size check comes first,
// so the iterator over `b` never passes its end.
template <class Map>
bool same_ports(const Map& a, const Map& b) {
    if (a.size() != b.size()) return false;
    auto it = b.begin();
    for (const auto& [name, port] : a) {
        if (name != it->first || !same_port(port, it->second)) return false;
        ++it;
    }
    return true;
}

}  // namespace

// Only the matrix contents are compared: the base-class state from BaseType is not read.
bool smatrices_equal(const SMatrix& a, const SMatrix& b) {
    if (&a == &b) return true;
    if (a.frequencies.size() != b.frequencies.size()) return false;
    for (size_t i = 0; i < a.frequencies.size(); ++i)
        if (a.frequencies[i] != b.frequencies[i]) return false;
    if (a.elements.size() != b.elements.size()) return false;
    auto it = b.elements.begin();
    for (const auto& [key, values] : a.elements) {
        if (key != it->first || !same_values(values, it->second)) return false;
        ++it;
    }
    return same_ports(a.ports, b.ports) && same_ports(a.ports_3d, b.ports_3d);
}

// Copies each map of shared pointers, so the copy and the source point to the same port objects.
SMatrix::SMatrix(const SMatrix& other)
    : BaseType(other),
      elements(other.elements),
      ports(other.ports),
      ports_3d(other.ports_3d),
      frequencies(other.frequencies) {}

SMatrix::~SMatrix() {
    frequencies.clear();
    ports_3d.clear();
    ports.clear();
    elements.clear();
}

std::shared_ptr<SMatrix> make_smatrix_copy(const SMatrix& source) {
    return std::make_shared<SMatrix>(source);
}

// For each port, the keys come from its own mode count when it has a specification or mode. A null
// port takes its mode count from the element keys instead.
std::vector<std::string> SMatrix::port_mode_keys() const {
    std::unordered_map<std::string, int64_t> highest;
    auto note = [&highest](const std::string& key) {
        PortModeKey parsed = parse_port_mode_key(key);
        // emplace keeps the first mode seen for a name, and the next line raises it to any larger
        // mode. A key without a mode records −1.
        auto [it, inserted] = highest.emplace(parsed.name, parsed.mode);
        if (!inserted && parsed.mode > it->second) it->second = parsed.mode;
    };
    for (const auto& [key, values] : elements) {
        note(key.first);
        note(key.second);
    }
    // A name no element mentions yields 0, which gives the single key name@0. A name seen only
    // without a mode stays at −1, which gives the bare name. For example, elements using "A@3"
    // list A@0 to A@3 for a null port A. Any value above 65535 is capped there.
    auto known_by_name = [&highest](const std::string& name) {
        auto it = highest.find(name);
        int64_t m = it == highest.end() ? 0 : it->second;
        return std::min(m, max_listed_mode);
    };

    std::vector<std::string> keys;
    for (const auto& [name, port] : ports) {
        if (port && port->spec) {
            uint32_t n = port->spec->num_modes;
            // A specification with zero modes gives the bare name, because n − 1 would otherwise
            // be −1 through the other branch.
            append_mode_keys(keys, name, n > 0 ? int64_t(n) - 1 : -1);
        } else {
            append_mode_keys(keys, name, known_by_name(name));
        }
    }
    for (const auto& [name, port] : ports_3d) {
        if (port && port->mode) {
            uint32_t n = port->mode->num_modes();
            append_mode_keys(keys, name, n > 0 ? int64_t(n) - 1 : -1);
        } else {
            append_mode_keys(keys, name, known_by_name(name));
        }
    }
    // This is a byte-wise string sort, so P0@10 comes before P0@2 and P10 before P2.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The short form reports only the total count of planar and 3D ports. The repr form shares one
// `first` flag between both port maps, so their entries form a single comma-separated list.
std::string SMatrix::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "S matrix with " << (ports.size() + ports_3d.size()) << " ports";
        return out.str();
    }
    out << "SMatrix(frequencies=";
    format_real_list(out, frequencies);
    out << ", elements={";
    detail::format_elements(out, elements);
    out << "}, ports={";
    bool first = true;
    detail::format_named_objects(out, ports, first);
    detail::format_named_objects(out, ports_3d, first);
    out << "})";
    return out.str();
}

}  // namespace ostra
