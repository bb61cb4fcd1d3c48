#pragma once

#include <cstdint>

#include "viewport/viewport_scene.hpp"

namespace ostra {

// Reads the mesh of one geometry record. On a mapped scene it reads the stored tables directly
// (and derives what the record does not store: the vertices and ring edges of an outline mesh,
// the triangle of an implicit triangle),
// checking each chunk through the scene once and remembering the last two checked chunks of each
// table, instead of searching for the owner of every element; in-memory scenes and implicit
// rectangles go through the scene accessors. Every read checks that the element belongs to the
// record; a failed read marks the scene failed and returns false.
class MeshReader {
  public:
    MeshReader(const ViewportScene& scene, const ViewportGeometry& record, uint64_t geometry_id);

    bool triangle(uint64_t id, ViewportTriangle& out);
    bool vertex(uint64_t id, ViewportPointD& out);
    bool edge(uint64_t id, ViewportEdge& out);

    // Once a read has checked a chunk that holds all of the record's stored vertices (or
    // triangles), the mapped bytes of the first of them, so that the rest can be read without
    // checks; null before that, for elements that are not stored and on in-memory scenes.
    // Vertices are two doubles (16 bytes) each, or two int64 coordinates when `coordinates` is
    // set; triangles three u64 vertex ids (24 bytes).
    const uint8_t* vertex_block(bool& coordinates) const;
    const uint8_t* triangle_block() const;

  private:
    // One table of the record: whether it is stored, the elements of the table left out of
    // storage before the record, where the record's elements start and two checked chunk ranges.
    struct Table {
        bool stored = true;
        uint64_t skip = 0;
        bool known = false;
        uint64_t stored_first = 0;
        ViewportRange windows[2];
        unsigned next = 0;
    };
    // Stored index of element `id` of `range`, its chunk checked; false on any failure.
    bool locate(Table& table, const ViewportRange& range, uint64_t stored_count, uint32_t section,
                uint64_t id, uint64_t& stored);
    bool fail();
    // The stored bytes of a table's elements of `range` when one checked window holds them all.
    static const uint8_t* block(const Table& table, const ViewportRange& range,
                                const uint8_t* data, uint64_t size);

    const ViewportScene& scene;
    const ViewportGeometry& record;
    bool direct = false;
    bool valid = true;
    Table coordinates, vertices, triangles, edges;
    uint64_t ring_start = 0;  // of an outline mesh's edges
    bool reversed = false;    // an outline mesh's ring walked backwards
};

}  // namespace ostra
