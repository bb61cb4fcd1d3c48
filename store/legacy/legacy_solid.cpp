// Records of legacy files: solids (polyhedra, extruded faces and constructive solids).

#include <istream>
#include <utility>
#include <vector>

#include "core/codec/fixed_width.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "core/structure.hpp"
#include "solid/constructive_solid.hpp"
#include "solid/extruded.hpp"
#include "solid/polyhedron.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/legacy_object.hpp"
#include "store/legacy/legacy_records.hpp"
#include "store/legacy/vtz6_stream.hpp"

namespace ostra {

namespace {

// Body after the kind byte and the medium: a zero marker byte, delta-coded vertices, delta-coded
// triangle corners, then the base block. A nonzero marker gives null without a message.
std::shared_ptr<Polyhedron> read_polyhedron(Vtz6Stream& stream, std::shared_ptr<Medium> medium,
                                            ErrorHandler& error) {
    std::istream& in = *stream.io;
    if (read_u8(in) != 0 || in.fail()) return nullptr;
    // Each vertex and each triangle takes at least three bytes.
    uint64_t vertex_count = read_legacy_count(stream, 3);
    std::vector<Vector3i> vertices;
    vertices.reserve(vertex_count);
    // Running sums wrap instead of overflowing.
    uint64_t position[3] = {0, 0, 0};
    for (uint64_t k = 0; k < vertex_count; ++k) {
        // Each vertex is stored as its difference from the previous one. Deltas (5,0,0) then
        // (-2,3,0) give vertices (5,0,0) and (3,3,0).
        for (uint64_t& p : position) p += static_cast<uint64_t>(read_legacy_signed_varint(in));
        vertices.emplace_back(static_cast<int64_t>(position[0]), static_cast<int64_t>(position[1]),
                              static_cast<int64_t>(position[2]));
    }
    uint64_t triangle_count = read_legacy_count(stream, 3);
    std::vector<Polyhedron::Triangle> triangles;
    triangles.reserve(triangle_count);
    Polyhedron::Triangle corners{0, 0, 0};
    for (uint64_t k = 0; k < triangle_count; ++k) {
        // Corners also accumulate across all triangles, with unsigned deltas. Stored (0,1,2) then
        // (0,1,1) give triangles (0,1,2) and (0,2,3).
        for (uint64_t& corner : corners) corner += read_legacy_varint(in);
        triangles.push_back(corners);
    }
    // One check after both loops is enough, because values read after a failure are discarded here
    // together with the vectors.
    if (in.fail()) return nullptr;
    // A mesh naming vertices it does not have cannot be drawn, measured or converted.
    for (const auto& triangle : triangles)
        for (uint64_t corner : triangle)
            if (corner >= vertices.size()) {
                error.set_error("Polyhedron vertex index out of range: invalid or corrupted file.");
                return nullptr;
            }
    auto polyhedron =
        std::make_shared<Polyhedron>(std::move(vertices), std::move(triangles), std::move(medium));
    // Stream failure inside the base block is not checked here; it is left to the resolver.
    read_legacy_base(*polyhedron, stream);
    return polyhedron;
}

// Body: a flags byte, a nested face structure, the limits point, a dilations point only when flag
// bit 0 is set, an axis byte, then the base block.
std::shared_ptr<Extruded> read_extruded(Vtz6Stream& stream, std::shared_ptr<Medium> medium,
                                        ErrorHandler& error) {
    std::istream& in = *stream.io;
    uint8_t flags = read_u8(in);
    auto face = read_legacy_object<Structure>(stream, LegacyTypeCode::Structure, 0, error);
    // A null face already carries its message from the nested read.
    if (!face) return nullptr;
    Vector2i limits = read_legacy_point(in);
    Vector2i dilations = (flags & 1) ? read_legacy_point(in) : Vector2i(0, 0);
    // Any byte value is accepted as the axis.
    int32_t axis = read_u8(in);
    auto solid = std::make_shared<Extruded>(std::move(face), limits, dilations, axis,
                                            std::move(medium));
    read_legacy_base(*solid, stream);
    return solid;
}

// A count of solid locations into `operands`; false when one of them gives nothing.
bool read_operands(Vtz6Stream& stream, Structure3DSet& operands, ErrorHandler& error) {
    // Each operand location takes at least one byte.
    uint64_t count = read_legacy_count(stream, 1);
    for (uint64_t i = 0; i < count; ++i) {
        auto operand =
            read_legacy_object<Structure3D>(stream, LegacyTypeCode::Structure3D, 0, error);
        if (!operand) return false;
        operands.insert(std::move(operand));
    }
    // A count that was itself cut short may run the loop zero times without any nested read
    // failing, so the stream state is checked last.
    return !stream.io->fail();
}

std::shared_ptr<ConstructiveSolid> read_constructive_solid(Vtz6Stream& stream,
                                                           std::shared_ptr<Medium> medium,
                                                           ErrorHandler& error) {
    std::istream& in = *stream.io;
    if (read_u8(in) != 0 || in.fail()) return nullptr;
    Structure3DSet operand1, operand2;
    // The first list is read completely before the second, matching their order in the file.
    if (!read_operands(stream, operand1, error) || !read_operands(stream, operand2, error))
        return nullptr;
    auto operation = static_cast<BooleanOperation>(read_u8(in));
    auto solid = make_constructive_solid(operand1, operand2, operation, std::move(medium));
    read_legacy_base(*solid, stream);
    return solid;
}

}  // namespace

// The kind byte precedes the medium in the file, so it is read first but dispatched only after the
// medium resolves. An unknown kind is therefore reported after the medium has been consumed.
std::shared_ptr<Structure3D> read_legacy_structure3d(Vtz6Stream& stream, ErrorHandler& error) {
    uint8_t kind = read_u8(*stream.io);
    auto medium = read_legacy_object<Medium>(stream, LegacyTypeCode::Medium, 0, error);
    if (!medium) return nullptr;
    switch (kind) {
        case 0:
            return read_polyhedron(stream, std::move(medium), error);
        case 1:
            return read_extruded(stream, std::move(medium), error);
        case 2:
            return read_constructive_solid(stream, std::move(medium), error);
        default:
            error.set_error("Unexpected structure3d type: invalid or currupted file.");
            return nullptr;
    }
}

}  // namespace ostra
