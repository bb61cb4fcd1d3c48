#pragma once

// Record and JSON pieces shared by the scattering and terminal matrices: the frequency list
// and the element map keyed by string pairs with one complex value per frequency.

#include <complex>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/record_input.hpp"

namespace ostra::detail {

using MatrixElements =
    std::map<std::pair<std::string, std::string>, std::vector<std::complex<double>>>;

// Frequency count and values, then the element count and each element's key strings and
// values (no per-element count: it is the frequency count).
void write_matrix_values(std::ostream& out, const std::vector<double>& frequencies,
                         const MatrixElements& elements);
// False when the input ended or a count exceeds the bytes left; a later element replaces an
// earlier one of the same key.
bool read_matrix_values(AbstractVtzStream& stream, std::vector<double>& frequencies,
                        MatrixElements& elements);

// "frequencies" and "elements" keys of the JSON form.
void matrix_values_to_json(nlohmann::json& out, const std::vector<double>& frequencies,
                           const MatrixElements& elements);
// Checked access: throws the JSON library's exception for a missing key or a wrong kind.
void matrix_values_from_json(const nlohmann::json& value, std::vector<double>& frequencies,
                             MatrixElements& elements);

}  // namespace ostra::detail
