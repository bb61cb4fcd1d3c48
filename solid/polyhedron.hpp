#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/structure3d.hpp"
#include "core/vector.hpp"

namespace ostra {

class Store;
class VtzStream;

// Triangle-mesh solid: vertices in database units and triangles of three vertex indices each,
// counter-clockwise seen from outside. Indices are never compared with the vertex count here.
class Polyhedron : public Structure3D {
  public:
    using Triangle = std::array<uint64_t, 3>;

    std::vector<Vector3i> vertices;
    std::vector<Triangle> triangles;

    // An empty mesh, filled afterwards.
    explicit Polyhedron(std::shared_ptr<Medium> medium);
    // Takes both lists over.
    Polyhedron(std::vector<Vector3i>&& vertices, std::vector<Triangle>&& triangles,
               std::shared_ptr<Medium> medium);
    Polyhedron(const std::vector<Vector3i>& vertices, const std::vector<Triangle>& triangles,
               std::shared_ptr<Medium> medium);
    ~Polyhedron() override;

    // True when every directed edge occurs once and its reverse once in another triangle (closed
    // and consistently oriented); an empty mesh is valid. Coordinates are not looked at.
    bool is_valid() const;

    // "Polyhedron(vertices=[...], triangles=[...], medium=...)" in micrometres, or "Polyhedron
    // with N vertices and M triangles".
    std::string to_string(bool repr) const override;
    // Shallow and deep copies are the same: new lists, the same medium.
    std::shared_ptr<Structure3D> copy(bool deep, DeepCopyMemo& memo) const override;
    // All-zero box without vertices; unused vertices count.
    Box3 bounds(ErrorHandler& error) const override;

    // ASCII PLY file in micrometres. An empty name becomes "polyhedron_<address>.ply" and is
    // stored back. False when the file cannot be opened or written, with the system's reason in
    // `failure` when one is given (it may stay empty); an existing file is replaced only by a
    // complete one.
    bool write_ply(std::string& filename, std::string* failure = nullptr) const;
    // The PLY text; false when the stream failed.
    bool write_ply_to_stream(std::ostream& out) const;

    // Record (version 0): medium location, vertices and triangles as running differences.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Polyhedron>& polyhedron, ErrorHandler& error);
    // Null when the header or the medium cannot be read, or the record is cut short.
    static std::shared_ptr<Polyhedron> read_record(VtzStream& stream, ErrorHandler& error);
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Polyhedron>& polyhedron, ErrorHandler& error);
    // Null for another "type" or an unreadable medium; missing keys and wrong kinds throw the
    // JSON library's exceptions.
    static std::shared_ptr<Polyhedron> from_json(Store& store, const nlohmann::json& value,
                                                 ErrorHandler& error);

    friend bool operator==(const Polyhedron& a, const Polyhedron& b);
};

}  // namespace ostra
