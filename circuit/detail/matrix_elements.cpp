/*
 * Makes an element map reciprocal. The loop only sorts off-diagonal keys into lists, and the map
 * is changed after it, so that the scan sees only the original entries.
 */
#include "circuit/detail/matrix_elements.hpp"

namespace ostra::detail {

void force_symmetric_elements(MatrixElements& elements, size_t frequency_count) {
    using ElementKey = MatrixElements::key_type;
    std::vector<ElementKey> mirror;
    std::vector<ElementKey> average;
    for (const auto& [key, values] : elements) {
        if (key.first == key.second) continue;
        if (!elements.count({key.second, key.first})) {
            mirror.push_back(key);
        } else if (key.first < key.second) {
            // Only the lower-ordered key of a pair is listed, so each pair is averaged once.
            average.push_back(key);
        }
    }
    for (const ElementKey& key : mirror) elements[{key.second, key.first}] = elements[key];
    for (const ElementKey& key : average) {
        auto& ab = elements[key];
        auto& ba = elements[{key.second, key.first}];
        std::vector<std::complex<double>> v(frequency_count);
        for (size_t i = 0; i < frequency_count; ++i) {
            const std::complex<double> x = i < ab.size() ? ab[i] : 0.0;
            const std::complex<double> y = i < ba.size() ? ba[i] : 0.0;
            // For example, ab {2, 4} and ba {6} with frequency_count 2 give {4, 2} for both.
            v[i] = (x + y) * 0.5;
        }
        ab = v;
        ba = std::move(v);
    }
}

}  // namespace ostra::detail
