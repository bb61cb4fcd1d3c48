#pragma once

// How the object store reaches the records of solids held through their base class: the
// dispatch by kind of the object model.

#include "core/codec/record_codec.hpp"
#include "core/structure3d.hpp"
#include "core/structure_dispatch.hpp"

namespace ostra {

template <>
struct RecordCodec<Structure3D> {
    static void write(VtzStream& stream, std::ostream& out,
                      const std::shared_ptr<Structure3D>& solid, ErrorHandler& error) {
        write_structure3d_record(stream, out, solid, error);
    }
    static std::shared_ptr<Structure3D> read(VtzStream& stream, ErrorHandler& error) {
        return read_structure3d_record(stream, error);
    }
};

}  // namespace ostra
