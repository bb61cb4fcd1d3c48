#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "core/structure.hpp"
#include "core/structure3d.hpp"

namespace ostra {

struct ErrorHandler;
class Store;
class VtzStream;

// Record and JSON forms of planar structures and solids held through their abstract bases. Each
// form is the concrete class's own (Rectangle, Circle, Polygon, Path; Polyhedron, Extruded,
// ConstructiveSolid); these functions pick the class by `kind` when writing and by the stored
// type tag when reading.

// Appends the record of the structure's class; nothing for an unknown kind.
void write_structure_record(VtzStream& stream, std::ostream& out,
                            const std::shared_ptr<Structure>& structure, ErrorHandler& error);
// The structure whose record starts at the read position (tags 12 to 15); null with "Expected
// structure type, found '<name>'." for another tag, the position left at the record.
std::shared_ptr<Structure> read_structure_record(VtzStream& stream, ErrorHandler& error);
// The class's JSON object; JSON null for an unknown kind.
nlohmann::json structure_to_json(Store& store, const std::shared_ptr<Structure>& structure,
                                 ErrorHandler& error);
// The structure of a JSON object by its "type" (12 to 15). A missing or non-numeric "type"
// throws the JSON library's error.
std::shared_ptr<Structure> structure_from_json(Store& store, const nlohmann::json& value,
                                               ErrorHandler& error);

void write_structure3d_record(VtzStream& stream, std::ostream& out,
                              const std::shared_ptr<Structure3D>& structure, ErrorHandler& error);
// Tags 16 to 18; "Expected 3D structure type, found '<name>'." otherwise.
std::shared_ptr<Structure3D> read_structure3d_record(VtzStream& stream, ErrorHandler& error);
nlohmann::json structure3d_to_json(Store& store, const std::shared_ptr<Structure3D>& structure,
                                   ErrorHandler& error);
std::shared_ptr<Structure3D> structure3d_from_json(Store& store, const nlohmann::json& value,
                                                   ErrorHandler& error);

// Equality of two solids: the same object, or the same kind with equal media (both absent counts
// as equal, one absent as unequal) and equal kind-specific content (the constructive solids'
// operands compared as objects, not by geometry).
bool structures3d_equal(const Structure3D& a, const Structure3D& b);

// The forms of one solid class. The solid subsystem registers each class (from the source file
// that defines its constructor, so a registration exists whenever a solid does); the core cannot
// name the solid classes itself.
struct Structure3DCodec {
    void (*write_record)(VtzStream& stream, std::ostream& out,
                         const std::shared_ptr<Structure3D>& structure,
                         ErrorHandler& error) = nullptr;
    std::shared_ptr<Structure3D> (*read_record)(VtzStream& stream, ErrorHandler& error) = nullptr;
    nlohmann::json (*to_json)(Store& store, const std::shared_ptr<Structure3D>& structure,
                              ErrorHandler& error) = nullptr;
    std::shared_ptr<Structure3D> (*from_json)(Store& store, const nlohmann::json& value,
                                              ErrorHandler& error) = nullptr;
    // Content equality of two solids of this kind, after the dispatcher has compared their media.
    bool (*equal_content)(const Structure3D& a, const Structure3D& b) = nullptr;
};

// Registers the forms of one solid kind; returns true so that it can initialise a static flag.
bool register_structure3d_codec(Structure3DKind kind, const Structure3DCodec& codec);

// The forms registered for one solid kind (all empty when none are, or for an unknown kind).
Structure3DCodec registered_structure3d_codec(Structure3DKind kind);

}  // namespace ostra
