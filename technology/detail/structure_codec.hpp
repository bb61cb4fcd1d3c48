#pragma once

// How the object store reaches the records of planar structures held through their base class:
// the dispatch by kind of the object model.

#include "core/codec/record_codec.hpp"
#include "core/structure.hpp"
#include "core/structure_dispatch.hpp"

namespace ostra {

template <>
struct RecordCodec<Structure> {
    static void write(VtzStream& stream, std::ostream& out,
                      const std::shared_ptr<Structure>& structure, ErrorHandler& error) {
        write_structure_record(stream, out, structure, error);
    }
    static std::shared_ptr<Structure> read(VtzStream& stream, ErrorHandler& error) {
        return read_structure_record(stream, error);
    }
};

}  // namespace ostra
