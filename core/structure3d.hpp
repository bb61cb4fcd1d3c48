#pragma once

#include <cstdint>
#include <memory>

#include "core/base_type.hpp"
#include "core/box.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"

namespace ostra {

class Medium;

// Kinds of solid (type tags 16, 17, 18).
enum class Structure3DKind : int32_t { Polyhedron = 0, Extruded = 1, ConstructiveSolid = 2 };

// Abstract solid with the medium it is made of. Coordinates in database units.
class Structure3D : public BaseType {
  public:
    // Set by the concrete class and never changed.
    Structure3DKind kind;
    // Absent for a constructive solid made without a medium.
    std::shared_ptr<Medium> medium;

    Structure3D(TypeTag tag, Structure3DKind k) : BaseType(tag), kind(k) {}
    Structure3D(const Structure3D&) = default;
    ~Structure3D() override = default;

    // The copy recorded for this solid in the memo, or a new one (recorded there, with a copy of
    // the Properties); `deep` copies referred parts through the memo instead of sharing them.
    virtual std::shared_ptr<Structure3D> copy(bool deep, DeepCopyMemo& memo) const = 0;
    // Minimum x, y, z, then maximum x, y, z.
    virtual Box3 bounds(ErrorHandler& error) const = 0;
};

}  // namespace ostra
