/*
 * Implements the pole-residue model's copy, move and destruction, its evaluation at real
 * frequencies, its text form and a field-by-field equality test. evaluate calls rational_value for
 * each element and sample, then applies that element's delay phase. The equality test relies on
 * the helpers above, which compare ports structurally and complex numbers exactly.
 */
#include "circuit/pole_residue_matrix.hpp"

#include <cmath>
#include <sstream>

#include "circuit/detail/matrix_elements.hpp"
#include "circuit/s_matrix.hpp"
#include "core/interpolator.hpp"
#include "geometry/transform.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

namespace {

constexpr double pi = 3.141592653589793;

// Two null pointers or the same object count as equal. Otherwise the ports must match in geometry,
// flags, direction up to whole 360-degree turns, and spec by value; two missing specs count as
// equal.
bool planar_ports_equal(const std::shared_ptr<Port>& a, const std::shared_ptr<Port>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->center != b->center || a->bend_radius != b->bend_radius ||
        a->extended != b->extended || a->inverted != b->inverted ||
        !is_congruent(a->input_direction, b->input_direction, 360.0))
        return false;
    if (!a->spec || !b->spec) return !a->spec && !b->spec;
    return *a->spec == *b->spec;
}

bool ports3d_equal(const std::shared_ptr<Port3D>& a, const std::shared_ptr<Port3D>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->center != b->center) return false;
    // The negated less-than also treats a NaN distance as different.
    if (!(length(a->input_vector - b->input_vector) < 1e-16)) return false;
    if (!a->mode || !b->mode) return !a->mode && !b->mode;
    return *a->mode == *b->mode;
}

template <class Map, class Equal>
bool port_maps_equal(const Map& a, const Map& b, Equal equal) {
    if (a.size() != b.size()) return false;
    // Both maps are sorted by key, so walking them in step pairs entries by position; the size
    // check keeps j inside b.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !equal(i->second, j->second)) return false;
    }
    return true;
}

// The comparison is exact: a NaN component never compares equal, even to itself.
bool complex_equal(const std::complex<double>& a, const std::complex<double>& b) {
    return a.real() == b.real() && a.imag() == b.imag();
}

bool complex_vectors_equal(const std::vector<std::complex<double>>& a,
                           const std::vector<std::complex<double>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!complex_equal(a[i], b[i])) return false;
    return true;
}

}  // namespace

PoleResidueMatrix::PoleResidueMatrix(const PoleResidueMatrix& other)
    : BaseType(other),
      residues(other.residues),
      poles(other.poles),
      ports(other.ports),
      ports3d(other.ports3d),
      frequency_scaling(other.frequency_scaling),
      delays(other.delays) {}

// frequency_scaling is copied and stays in other. The containers are cleared explicitly, so the
// moved-from object ends up empty rather than in an unspecified state.
PoleResidueMatrix& PoleResidueMatrix::operator=(PoleResidueMatrix&& other) noexcept {
    move_assign(other);
    residues = std::move(other.residues);
    poles = std::move(other.poles);
    ports = std::move(other.ports);
    ports3d = std::move(other.ports3d);
    frequency_scaling = other.frequency_scaling;
    delays = std::move(other.delays);
    other.residues.clear();
    other.poles.clear();
    other.ports.clear();
    other.ports3d.clear();
    other.delays.clear();
    return *this;
}

PoleResidueMatrix::~PoleResidueMatrix() {
    delays.clear();
    ports3d.clear();
    ports.clear();
    poles.clear();
    residues.clear();
}

PoleResidueMatrix::Complex PoleResidueMatrix::rational_value(const std::vector<Complex>& values,
                                                             Complex s) const {
    const size_t n = poles.size();
    // values holds the residues first and the constant term at index n, so it needs at least n + 1
    // entries. With one pole at -1, values {2, 0.5} and s = 1, the result is 0.5 + 2/2 = 1.5.
    Complex value = values[n];
    for (size_t i = 0; i < n; ++i) value += values[i] / (s - poles[i]);
    return value;
}

std::shared_ptr<SMatrix> PoleResidueMatrix::evaluate(const std::vector<double>& frequencies) const {
    auto result = std::make_shared<SMatrix>();
    result->frequencies = frequencies;
    result->ports = ports;
    result->ports_3d = ports3d;
    // Only keys with residues produce elements; delays stored under other keys are skipped.
    for (const auto& [key, values] : residues) {
        auto& out = result->elements[key];
        out.assign(frequencies.size(), Complex(0.0, 0.0));
        auto delay = delays.find(key);
        for (size_t k = 0; k < frequencies.size(); ++k) {
            const double f = frequencies[k];
            // With no poles, the element is its constant term alone; otherwise s = -i h f, with h
            // the frequency scaling.
            Complex v = poles.empty() ? values[poles.size()]
                                      : rational_value(values, Complex(0.0, (-f) * frequency_scaling));
            if (delay != delays.end()) {
                const double theta = ((2 * delay->second) * pi) * f;
                const Complex phase =
                    theta == 0 ? Complex(1.0, theta) : Complex(std::cos(theta), std::sin(theta));
                v *= phase;
            }
            out[k] = v;
        }
    }
    return result;
}

std::string PoleResidueMatrix::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Pole-residue matrix with " << poles.size() << " poles and "
            << (ports.size() + ports3d.size()) << " ports";
        return out.str();
    }
    out << "PoleResidueMatrix(poles=";
    format_complex_list(out, poles);
    out << ", residues={";
    detail::format_elements(out, residues);
    out << "}, frequency_scaling=" << frequency_scaling << ", ports={";
    // The same flag is passed to both calls, so the 3D ports continue the list the planar ports
    // start.
    bool first = true;
    detail::format_named_objects(out, ports, first);
    detail::format_named_objects(out, ports3d, first);
    out << "}, delays={";
    detail::format_pair_keyed(out, delays, [](std::ostream& o, double delay) { o << delay; });
    out << "})";
    return out.str();
}

bool pole_residue_matrices_equal(const PoleResidueMatrix& a, const PoleResidueMatrix& b) {
    // The same object counts as equal to itself even when its values hold NaN, which complex_equal
    // would reject.
    if (&a == &b) return true;
    if (!(a.frequency_scaling == b.frequency_scaling) || a.residues.size() != b.residues.size())
        return false;
    // Residue maps share key order, so their entries are compared in step, keys and values alike.
    for (auto i = a.residues.begin(), j = b.residues.begin(); i != a.residues.end(); ++i, ++j) {
        if (i->first != j->first || !complex_vectors_equal(i->second, j->second)) return false;
    }
    if (!complex_vectors_equal(a.poles, b.poles)) return false;
    if (!port_maps_equal(a.ports, b.ports, planar_ports_equal)) return false;
    if (!port_maps_equal(a.ports3d, b.ports3d, ports3d_equal)) return false;
    // Delays change the response, so models that differ in them are different models.
    if (a.delays.size() != b.delays.size()) return false;
    for (auto i = a.delays.begin(), j = b.delays.begin(); i != a.delays.end(); ++i, ++j) {
        if (i->first != j->first || !(i->second == j->second)) return false;
    }
    return true;
}

}  // namespace ostra
