#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/structure.hpp"
#include "core/structure3d.hpp"
#include "core/vector.hpp"

namespace ostra {

class Store;
class VtzStream;

// Prism solid: a planar face swept along `axis` (0 x, 1 y, 2 z) between two levels, dilated by
// `dilations` at the first and at the second level (negative erodes). The face's first planar
// coordinate runs along (axis + 1) mod 3 and its second along (axis + 2) mod 3. Lengths in
// database units; the limits are kept in the order given.
class Extruded : public Structure3D {
  public:
    // Shared with copies and with the caller.
    std::shared_ptr<Structure> face;
    Vector2i limits;
    Vector2i dilations;
    int32_t axis = 2;

    Extruded(std::shared_ptr<Structure> face, Vector2i limits, Vector2i dilations, int32_t axis,
             std::shared_ptr<Medium> medium);
    ~Extruded() override;

    // "Extruded(face=..., limits=(a, b), dilations=(c, d), axis=z, medium=...)" or "Extruded
    // <face> , with z between a and b", lengths in micrometres.
    std::string to_string(bool repr) const override;
    // Deep copies copy the face through the memo; shallow copies share it. The medium is shared.
    std::shared_ptr<Structure3D> copy(bool deep, DeepCopyMemo& memo) const override;
    // The face's bounds (offset by the larger dilation when that is not zero) between the limits.
    Box3 bounds(ErrorHandler& error) const override;

    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Extruded>& solid, ErrorHandler& error);
    // Null when the header, the medium or the face cannot be read.
    static std::shared_ptr<Extruded> read_record(VtzStream& stream, ErrorHandler& error);
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Extruded>& solid,
                        ErrorHandler& error);
    // Null for another "type" or when the face or medium cannot be read; missing keys and wrong
    // kinds throw the JSON library's exceptions.
    static std::shared_ptr<Extruded> from_json(Store& store, const nlohmann::json& value,
                                               ErrorHandler& error);
};

// "x", "y" or "z"; "x" for any other value.
const char* axis_to_json(int32_t axis);
// 0 for "x", 1 for "y", 2 for "z", 0 for any other JSON value.
int32_t axis_from_json(const nlohmann::json& value);

}  // namespace ostra
