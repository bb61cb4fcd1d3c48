// Object-store record and JSON form of a scattering matrix.

#include <ostream>

#include <nlohmann/json.hpp>

#include "circuit/detail/matrix_record.hpp"
#include "circuit/s_matrix.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/properties.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"

namespace ostra {

// Both port maps are written first, so their stream locations are known before this record's
// header. The locations then follow the values, in map order.
void SMatrix::write_record(VtzStream& stream, std::ostream& out,
                           const std::shared_ptr<SMatrix>& matrix, ErrorHandler& error) {
    const std::vector<int64_t> port_locations =
        detail::write_map_objects(stream, matrix->ports, error);
    const std::vector<int64_t> port3d_locations =
        detail::write_map_objects(stream, matrix->ports_3d, error);
    write_record_header(stream, out, matrix, 0, error);
    detail::write_matrix_values(out, matrix->frequencies, matrix->elements);
    detail::write_map_locations(out, matrix->ports, port_locations);
    detail::write_map_locations(out, matrix->ports_3d, port3d_locations);
}

std::shared_ptr<SMatrix> SMatrix::read_record(VtzStream& stream, ErrorHandler& error) {
    auto matrix = std::make_shared<SMatrix>();
    // A refused header (wrong type or version) returns null before any value is read.
    if (!read_record_header(stream, TypeTag::SMatrix, 0, matrix->properties, error)) return nullptr;
    if (!detail::read_matrix_values(stream, matrix->frequencies, matrix->elements)) return nullptr;
    // Ports are read in the same order write_record stores them: planar first, then 3D.
    detail::read_map_objects<Port>(stream, matrix->ports, "Port", error);
    detail::read_map_objects<Port3D>(stream, matrix->ports_3d, "Port3D", error);
    // A stream failure at any earlier step discards the whole matrix, including values already
    // read.
    if (stream.io->fail()) return nullptr;
    return matrix;
}

// Both port maps go into one "ports" array, planar entries before 3D. Properties are written as
// JSON null when the matrix has none.
void SMatrix::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<SMatrix>& matrix,
                      ErrorHandler& error) {
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::SMatrix);
    out["type_version"] = "0.0";
    detail::matrix_values_to_json(out, matrix->frequencies, matrix->elements);
    nlohmann::json ports = nlohmann::json::array();
    detail::map_objects_to_json<Port>(ports, store, matrix->ports, error);
    detail::map_objects_to_json<Port3D>(ports, store, matrix->ports_3d, error);
    out["ports"] = std::move(ports);
    nlohmann::json properties = nullptr;
    if (matrix->properties) Properties::to_json(properties, store, matrix->properties);
    out["properties"] = std::move(properties);
}

// Each "ports" entry is a [name, port] pair. A null port puts the name into the planar map with no
// object. A "type" equal to the Port tag selects Port, and any other type is read as Port3D. A
// repeated name overwrites the earlier entry in the same map.
std::shared_ptr<SMatrix> SMatrix::from_json(Store& store, const nlohmann::json& value,
                                            ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::SMatrix, error)) return nullptr;
    auto matrix = std::make_shared<SMatrix>();
    detail::matrix_values_from_json(value, matrix->frequencies, matrix->elements);
    for (const auto& entry : value.at("ports")) {
        std::string name = entry.at(0).get<std::string>();
        const nlohmann::json& port = entry.at(1);
        if (port.is_null()) {
            matrix->ports[name] = nullptr;
        } else if (port.at("type") == static_cast<int>(TypeTag::Port)) {
            matrix->ports[name] = Port::from_json(store, port, error);
        } else {
            matrix->ports_3d[name] = Port3D::from_json(store, port, error);
        }
    }
    // Properties are read after the elements and ports.
    detail::read_json_properties(store, value, *matrix, error);
    return matrix;
}

}  // namespace ostra
