// Object-store record and JSON form of a pole-residue matrix.

#include <ostream>

#include <nlohmann/json.hpp>

#include "circuit/detail/matrix_record.hpp"
#include "circuit/pole_residue_matrix.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/properties.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"

namespace ostra {

namespace {

using Complex = std::complex<double>;

// Each complex value becomes a two-element [real, imaginary] array; pole_residue_matrix_from_json
// reads it back with at(0) and at(1).
nlohmann::json complex_list_to_json(const std::vector<Complex>& values) {
    nlohmann::json list = nlohmann::json::array();
    for (const Complex& v : values) list.push_back({v.real(), v.imag()});
    return list;
}

void write_complex(std::ostream& out, const Complex& v) {
    write_double(out, v.real());
    write_double(out, v.imag());
}

// Two separate statements fix the order: the real part is read before the imaginary part, matching
// write_complex.
Complex read_complex(VtzStream& stream) {
    const double re = read_double(stream);
    const double im = read_double(stream);
    return {re, im};
}

}  // namespace

// An element key is stored as the array [first, second].
nlohmann::json string_pair_to_json(const std::pair<std::string, std::string>& key) {
    return nlohmann::json::array({key.first, key.second});
}

std::pair<std::string, std::string> string_pair_from_json(const nlohmann::json& value) {
    // at throws when the array has fewer than two entries, and get throws when an entry is not a
    // string.
    return {value.at(0).get<std::string>(), value.at(1).get<std::string>()};
}

void pole_residue_matrix_to_json(nlohmann::json& out, Store& store,
                                 const std::shared_ptr<PoleResidueMatrix>& matrix,
                                 ErrorHandler& error) {
    // Residues and delays go out as [key, value] pairs in map key order, so equal models give
    // equal arrays.
    nlohmann::json residues = nlohmann::json::array();
    for (const auto& [key, values] : matrix->residues)
        residues.push_back({string_pair_to_json(key), complex_list_to_json(values)});
    nlohmann::json delays = nlohmann::json::array();
    for (const auto& [key, delay] : matrix->delays)
        delays.push_back({string_pair_to_json(key), delay});
    nlohmann::json ports = nlohmann::json::array();
    // Planar and 3D ports share one "ports" array; the reader tells them apart by each port's type
    // tag.
    detail::map_objects_to_json<Port>(ports, store, matrix->ports, error);
    detail::map_objects_to_json<Port3D>(ports, store, matrix->ports3d, error);
    // properties stays JSON null when the matrix has none.
    nlohmann::json properties = nullptr;
    if (matrix->properties) Properties::to_json(properties, store, matrix->properties);

    out = nlohmann::json::object();
    out["delays"] = std::move(delays);
    out["frequency_scaling"] = matrix->frequency_scaling;
    out["poles"] = complex_list_to_json(matrix->poles);
    out["ports"] = std::move(ports);
    out["properties"] = std::move(properties);
    out["residues"] = std::move(residues);
    out["type"] = static_cast<int>(TypeTag::PoleResidueMatrix);
    out["type_version"] = "0.0";
}

std::shared_ptr<PoleResidueMatrix> pole_residue_matrix_from_json(Store& store,
                                                                 const nlohmann::json& value,
                                                                 ErrorHandler& error) {
    // A document whose type tag is not PoleResidueMatrix yields nullptr, with the reason left to
    // check_json_type.
    if (!detail::check_json_type(value, TypeTag::PoleResidueMatrix, error)) return nullptr;
    auto matrix = std::make_shared<PoleResidueMatrix>();
    matrix->frequency_scaling = value.at("frequency_scaling").get<double>();
    for (const auto& item : value.at("residues")) {
        // operator[] merges a repeated key: its values are appended to the earlier ones, giving 2
        // (N + 1) values, which the length check below rejects.
        auto& values = matrix->residues[string_pair_from_json(item.at(0))];
        for (const auto& v : item.at(1))
            values.emplace_back(v.at(0).get<double>(), v.at(1).get<double>());
    }
    for (const auto& item : value.at("poles"))
        matrix->poles.emplace_back(item.at(0).get<double>(), item.at(1).get<double>());
    // Evaluation reads N + 1 values of every element: a document with other counts is damaged.
    const size_t expected = matrix->poles.size() + 1;
    // Poles are read before this check because the expected length depends on their count; the
    // check runs before delays and ports are read.
    for (const auto& [key, values] : matrix->residues) {
        if (values.size() != expected) {
            error.set_error("residues['" + key.first + "', '" + key.second + "'] has length " +
                            std::to_string(values.size()) + ", but " + std::to_string(expected) +
                            " expected.");
            return nullptr;
        }
    }
    for (const auto& item : value.at("delays"))
        matrix->delays[string_pair_from_json(item.at(0))] = item.at(1).get<double>();
    // Each item is [name, port]; a null port is kept as a null planar entry, a port with the Port
    // type tag is read as planar, and every other tag as a Port3D.
    for (const auto& item : value.at("ports")) {
        std::string name = item.at(0).get<std::string>();
        const nlohmann::json& port = item.at(1);
        if (port.is_null()) {
            matrix->ports[name] = nullptr;
        } else if (port.at("type").get<int64_t>() == static_cast<int64_t>(TypeTag::Port)) {
            matrix->ports[name] = Port::from_json(store, port, error);
        } else {
            matrix->ports3d[name] = Port3D::from_json(store, port, error);
        }
    }
    detail::read_json_properties(store, value, *matrix, error);
    return matrix;
}

// Layout: header, pole count and poles, residue count with each key and N + 1 values, delay count
// with keys and delays, the two port location lists and last frequency_scaling;
// read_pole_residue_matrix_record reads the same fields in the same order.
void write_pole_residue_matrix_record(VtzStream& stream, std::ostream& out,
                                      const std::shared_ptr<PoleResidueMatrix>& matrix,
                                      ErrorHandler& error) {
    // The port records go to the file ahead of this record.
    const std::vector<int64_t> port_locations =
        detail::write_map_objects(stream, matrix->ports, error);
    const std::vector<int64_t> port3d_locations =
        detail::write_map_objects(stream, matrix->ports3d, error);
    write_record_header(stream, out, matrix, 0, error);
    write_varint(out, matrix->poles.size());
    for (const Complex& p : matrix->poles) write_complex(out, p);
    write_varint(out, matrix->residues.size());
    // A residue list shorter than N + 1 is padded with zero values and a longer one is cut to N +
    // 1 values.
    for (const auto& [key, values] : matrix->residues) {
        write_length_prefixed_string(out, key.first);
        write_length_prefixed_string(out, key.second);
        // Exactly N + 1 values, so that the reader stays aligned.
        for (size_t i = 0; i <= matrix->poles.size(); ++i)
            write_complex(out, i < values.size() ? values[i] : Complex(0.0, 0.0));
    }
    write_varint(out, matrix->delays.size());
    for (const auto& [key, delay] : matrix->delays) {
        write_length_prefixed_string(out, key.first);
        write_length_prefixed_string(out, key.second);
        write_double(out, delay);
    }
    detail::write_map_locations(out, matrix->ports, port_locations);
    detail::write_map_locations(out, matrix->ports3d, port3d_locations);
    write_double(out, matrix->frequency_scaling);
}

std::shared_ptr<PoleResidueMatrix> read_pole_residue_matrix_record(VtzStream& stream,
                                                                   ErrorHandler& error) {
    // Each loop stops once the stream has failed, and the single fail check at the end discards
    // the partly read matrix, so a truncated record yields nullptr.
    auto matrix = std::make_shared<PoleResidueMatrix>();
    if (!read_record_header(stream, TypeTag::PoleResidueMatrix, 0, matrix->properties, error))
        return nullptr;
    const uint64_t n = read_count(stream, 16);
    matrix->poles.reserve(n);
    for (uint64_t i = 0; i < n && !stream.io->fail(); ++i) matrix->poles.push_back(read_complex(stream));
    const uint64_t r = read_count(stream, 2 + 16 * (n + 1));
    for (uint64_t e = 0; e < r && !stream.io->fail(); ++e) {
        std::string first = read_length_prefixed_string(stream);
        std::string second = read_length_prefixed_string(stream);
        std::vector<Complex> values;
        values.reserve(n + 1);
        // n + 1 values per element, the count the writer always emits, so residue lengths match
        // the pole count without a separate check.
        for (uint64_t i = 0; i <= n && !stream.io->fail(); ++i) values.push_back(read_complex(stream));
        matrix->residues[{std::move(first), std::move(second)}] = std::move(values);
    }
    // Streams of version 5 and below carry no delay block; a model read from them has no delays.
    if (stream.version > 5) {
        const uint64_t d = read_count(stream, 10);
        for (uint64_t e = 0; e < d && !stream.io->fail(); ++e) {
            std::string first = read_length_prefixed_string(stream);
            std::string second = read_length_prefixed_string(stream);
            const double delay = read_double(stream);
            matrix->delays.emplace(std::make_pair(std::move(first), std::move(second)), delay);
        }
    }
    detail::read_map_objects<Port>(stream, matrix->ports, "Port", error);
    detail::read_map_objects<Port3D>(stream, matrix->ports3d, "Port3D", error);
    // frequency_scaling is the record's last field.
    matrix->frequency_scaling = read_double(stream);
    if (stream.io->fail()) return nullptr;
    return matrix;
}

}  // namespace ostra
