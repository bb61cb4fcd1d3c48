#pragma once

#include <cstdint>

#include "viewport/viewport_scene.hpp"

namespace ostra {

// Reads the mesh of one geometry record. On a mapped scene it reads the stored tables directly,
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

  private:
    // One stored table: where the record's elements start in it and two checked chunk ranges.
    struct Table {
        bool known = false;
        uint64_t stored_first = 0;
        ViewportRange windows[2];
        unsigned next = 0;
    };
    // Stored index of element `id` of `range` (k: elements of one implicit rectangle), its chunk
    // checked; false on any failure.
    bool locate(Table& table, const ViewportRange& range, uint64_t k, uint64_t stored_count,
                uint32_t section, uint64_t id, uint64_t& stored);
    bool fail();

    const ViewportScene& scene;
    const ViewportGeometry& record;
    uint64_t implicit_before = 0;
    bool direct = false;
    bool valid = true;
    Table vertices, triangles, edges;
};

}  // namespace ostra
