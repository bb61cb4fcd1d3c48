// Object-store record and JSON form of a polyhedron.

#include <nlohmann/json.hpp>

#include "core/codec/records.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "core/properties.hpp"
#include "solid/polyhedron.hpp"

namespace ostra {

namespace {

// Reads a coordinate as a 64-bit integer through the JSON library, which throws for strings,
// arrays and objects.
int64_t json_coordinate(const nlohmann::json& value) { return value.get<int64_t>(); }

uint64_t json_index(const nlohmann::json& value) {
    // Booleans are read as index 1 for true and 0 for false.
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return value.get<uint64_t>();
}

// Fills triples from a flat array (a final incomplete group ignored) or from nested arrays of at
// least three items. Anything that is not an array, or an empty array, gives nothing.
template <class T, class Read>
void triples_from_json(const nlohmann::json& value, std::vector<T>& out, Read read) {
    if (!value.is_array() || value.empty()) return;
    // The first item decides the form. In the nested form every item must be an array, checked by
    // hand with the library's type error 302. at() throws out_of_range when an item holds fewer
    // than three values, and extra values are ignored.
    if (value.front().is_array()) {
        out.reserve(value.size());
        for (const nlohmann::json& item : value) {
            if (!item.is_array())
                throw nlohmann::json::type_error::create(
                    302, std::string("type must be array, but is ") + item.type_name(), &item);
            out.push_back(T{read(item.at(0)), read(item.at(1)), read(item.at(2))});
        }
        return;
    }
    out.reserve(value.size() / 3);
    // The bound i + 2 < size stops before a partial group, so seven values give two triples.
    for (std::size_t i = 0; i + 2 < value.size(); i += 3)
        out.push_back(T{read(value[i]), read(value[i + 1]), read(value[i + 2])});
}

}  // namespace

void Polyhedron::write_record(VtzStream& stream, std::ostream& out,
                              const std::shared_ptr<Polyhedron>& polyhedron,
                              ErrorHandler& error) {
    // The medium is handed to write_object before the header, and only its returned location goes
    // into this record.
    const int64_t medium = write_object(stream, polyhedron->medium, false, error);
    write_record_header(stream, out, polyhedron, 0, error);
    write_varint(out, static_cast<uint64_t>(medium));
    write_varint(out, polyhedron->vertices.size());
    // Vertices are stored as differences from the previous vertex, starting from the origin: (10,
    // 0, 0) then (7, 5, 0) give 10, 0, 0 and -3, 5, 0 as zigzag varints. The subtraction runs in
    // uint64_t so it wraps instead of overflowing, and read_record's unsigned addition restores
    // the values.
    Vector3i previous(0, 0, 0);
    for (const Vector3i& v : polyhedron->vertices) {
        for (int i = 0; i < 3; ++i)
            write_zigzag_varint(out, static_cast<int64_t>(static_cast<uint64_t>(v[i]) -
                                                          static_cast<uint64_t>(previous[i])));
        previous = v;
    }
    write_varint(out, polyhedron->triangles.size());
    // Triangle indices are differences from the previous triangle, written as plain unsigned
    // varints. A smaller index wraps modulo 2^64, and the reader's uint64_t addition wraps back.
    Triangle last{0, 0, 0};
    for (const Triangle& t : polyhedron->triangles) {
        for (int i = 0; i < 3; ++i) write_varint(out, t[i] - last[i]);
        last = t;
    }
}

std::shared_ptr<Polyhedron> Polyhedron::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    // The header comes first, then the medium location, which read_object resolves; a failed read
    // of either returns null.
    if (!read_record_header(stream, TypeTag::Polyhedron, 0, properties, error)) return nullptr;
    const uint64_t medium_location = read_varint(stream);
    auto medium = read_object<Medium>(stream, medium_location, true, "Medium", error);
    if (!medium) return nullptr;
    // Each vertex and each triangle takes at least three bytes.
    const uint64_t vertex_count = read_count(stream, 3);
    std::vector<Vector3i> vertices;
    vertices.reserve(vertex_count);
    // Undoes write_record's running differences by adding each delta as it is read, in unsigned
    // arithmetic.
    Vector3i current(0, 0, 0);
    for (uint64_t k = 0; k < vertex_count; ++k) {
        for (int i = 0; i < 3; ++i)
            current[i] = static_cast<int64_t>(static_cast<uint64_t>(current[i]) +
                                              static_cast<uint64_t>(read_zigzag_varint(stream)));
        vertices.push_back(current);
    }
    const uint64_t triangle_count = read_count(stream, 3);
    std::vector<Triangle> triangles;
    triangles.reserve(triangle_count);
    Triangle index{0, 0, 0};
    for (uint64_t k = 0; k < triangle_count; ++k) {
        for (int i = 0; i < 3; ++i) index[i] += read_varint(stream);
        triangles.push_back(index);
    }
    auto polyhedron =
        std::make_shared<Polyhedron>(std::move(vertices), std::move(triangles), std::move(medium));
    // Properties read with the header are attached only once the mesh is built.
    polyhedron->properties = std::move(properties);
    return polyhedron;
}

void Polyhedron::to_json(nlohmann::json& out, Store& store,
                         const std::shared_ptr<Polyhedron>& polyhedron, ErrorHandler& error) {
    // Vertices and triangles are written as flat arrays of three values per entry, the form
    // triples_from_json reads back. The medium stays null when the solid has none.
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::Polyhedron);
    out["type_version"] = "0.0";
    nlohmann::json vertices = nlohmann::json::array();
    for (const Vector3i& v : polyhedron->vertices)
        for (int i = 0; i < 3; ++i) vertices.push_back(v[i]);
    out["vertices"] = std::move(vertices);
    nlohmann::json triangles = nlohmann::json::array();
    for (const Triangle& t : polyhedron->triangles)
        for (int i = 0; i < 3; ++i) triangles.push_back(t[i]);
    out["triangles"] = std::move(triangles);
    out["medium"] = nullptr;
    if (polyhedron->medium) Medium::to_json(out["medium"], store, polyhedron->medium, error);
    properties_to_json(out["properties"], store, polyhedron->properties);
}

std::shared_ptr<Polyhedron> Polyhedron::from_json(Store& store, const nlohmann::json& value,
                                                  ErrorHandler& error) {
    // Every key here is read with at(), so a missing key throws; only a type tag mismatch is
    // reported through error.
    const uint8_t tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Polyhedron)) {
        error.set_error(type_mismatch_message(TypeTag::Polyhedron, tag));
        return nullptr;
    }
    // Without a medium there is no polyhedron.
    auto medium = Medium::from_json(store, value.at("medium"), error);
    if (!medium) return nullptr;
    auto polyhedron = std::make_shared<Polyhedron>(std::move(medium));
    triples_from_json(value.at("vertices"), polyhedron->vertices, json_coordinate);
    triples_from_json(value.at("triangles"), polyhedron->triangles, json_index);
    const nlohmann::json& properties = value.at("properties");
    // A null properties value leaves the properties unset. Otherwise, an error level at or above
    // error after reading them discards the polyhedron.
    if (!properties.is_null()) {
        polyhedron->properties = Properties::from_json(store, properties, error);
        if (error.level >= ErrorHandler::error) return nullptr;
    }
    return polyhedron;
}

}  // namespace ostra
