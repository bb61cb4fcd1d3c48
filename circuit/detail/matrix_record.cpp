/*
 * Writes the frequency list and complex element map of a matrix to a binary record and to JSON,
 * and reads both back. The binary writer emits exactly one value per frequency for every element,
 * padding with zeros and dropping any surplus. It does this because the reader takes that many
 * values per element and the record holds no count of its own. The JSON form keeps each element's
 * list as it is.
 */
#include "circuit/detail/matrix_record.hpp"

#include "core/codec/fixed_width.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/vtz_stream.hpp"

namespace ostra::detail {

void write_matrix_values(std::ostream& out, const std::vector<double>& frequencies,
                         const MatrixElements& elements) {
    write_varint(out, frequencies.size());
    for (double f : frequencies) write_double(out, f);
    write_varint(out, elements.size());
    for (const auto& [key, values] : elements) {
        write_length_prefixed_string(out, key.first);
        write_length_prefixed_string(out, key.second);
        // Exactly one value per frequency, so that the reader stays aligned.
        for (size_t i = 0; i < frequencies.size(); ++i) {
            std::complex<double> v = i < values.size() ? values[i] : 0.0;
            write_double(out, v.real());
            write_double(out, v.imag());
        }
    }
}

bool read_matrix_values(AbstractVtzStream& stream, std::vector<double>& frequencies,
                        MatrixElements& elements) {
    // The second argument is the fewest bytes each item takes, 8 for a double, so that a count
    // larger than the bytes left can be rejected before the reserve below.
    const uint64_t f_count = read_count(stream, 8);
    frequencies.reserve(f_count);
    // The loops stop at the first failed read, so a truncated input does not run on through a
    // large count.
    for (uint64_t i = 0; i < f_count && !stream.io->fail(); ++i) {
        frequencies.push_back(read_double(stream));
    }
    // Each element takes at least two length prefixes plus 16 bytes per complex value: with 3
    // frequencies, that is 2 + 48 = 50 bytes.
    const uint64_t e_count = read_count(stream, 2 + 16 * f_count);
    for (uint64_t e = 0; e < e_count && !stream.io->fail(); ++e) {
        std::string first = read_length_prefixed_string(stream);
        std::string second = read_length_prefixed_string(stream);
        std::vector<std::complex<double>> values;
        values.reserve(f_count);
        for (uint64_t i = 0; i < f_count && !stream.io->fail(); ++i) {
            const double re = read_double(stream);
            const double im = read_double(stream);
            values.emplace_back(re, im);
        }
        elements[{std::move(first), std::move(second)}] = std::move(values);
    }
    return !stream.io->fail();
}

void matrix_values_to_json(nlohmann::json& out, const std::vector<double>& frequencies,
                           const MatrixElements& elements) {
    out["frequencies"] = frequencies;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, values] : elements) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& v : values) items.push_back({v.real(), v.imag()});
        // Each entry is [[first, second], [[re, im], ...]].
        list.push_back({{key.first, key.second}, std::move(items)});
    }
    out["elements"] = std::move(list);
}

void matrix_values_from_json(const nlohmann::json& value, std::vector<double>& frequencies,
                             MatrixElements& elements) {
    frequencies = value.at("frequencies").get<std::vector<double>>();
    for (const auto& entry : value.at("elements")) {
        const nlohmann::json& key = entry.at(0);
        auto& values =
            elements[{key.at(0).get<std::string>(), key.at(1).get<std::string>()}];
        for (const auto& v : entry.at(1)) {
            values.emplace_back(v.at(0).get<double>(), v.at(1).get<double>());
        }
    }
}

}  // namespace ostra::detail
