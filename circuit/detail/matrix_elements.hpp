#pragma once

// Element-map pieces shared by the scattering, terminal and pole-residue matrices: the
// reciprocity fix and the comma-separated entries of their repr texts.

#include <complex>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/interpolator.hpp"

namespace ostra::detail {

using MatrixElements =
    std::map<std::pair<std::string, std::string>, std::vector<std::complex<double>>>;

// Makes `elements` symmetric: an element whose transpose is missing is copied to it, and an
// element present both ways becomes the mean of the two over `frequency_count` values (a
// shorter list counts as zeros beyond its end). Diagonal elements are left as they are.
void force_symmetric_elements(MatrixElements& elements, size_t frequency_count);

// Writes `('a', 'b'): value` for each entry of a map keyed by string pairs, separated by ", ";
// `write_value` writes the value.
template <class Map, class WriteValue>
void format_pair_keyed(std::ostream& out, const Map& map, WriteValue write_value) {
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out << ", ";
        first = false;
        out << "('" << key.first << "', '" << key.second << "'): ";
        write_value(out, value);
    }
}

// The element entries of a repr: `('a', 'b'): [values]`, separated by ", ".
inline void format_elements(std::ostream& out, const MatrixElements& elements) {
    format_pair_keyed(out, elements,
                      [](std::ostream& o, const std::vector<std::complex<double>>& values) {
                          format_complex_list(o, values);
                      });
}

// Writes `'name': repr` for each named object (None for a null one), separated by ", ";
// `first` carries over between calls so that several maps make one list.
template <class Map>
void format_named_objects(std::ostream& out, const Map& objects, bool& first) {
    for (const auto& [name, object] : objects) {
        if (!first) out << ", ";
        first = false;
        out << "'" << name << "': " << (object ? object->to_string(true) : std::string("None"));
    }
}

}  // namespace ostra::detail
