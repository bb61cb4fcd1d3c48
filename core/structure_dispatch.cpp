/*
 * Routes record writing, record reading, JSON conversion and equality for structures held through
 * their abstract bases. Planar kinds are a closed set: switches call each concrete class's static
 * forms directly. Solid kinds go through a table of three function-pointer sets, filled by
 * register_structure3d_codec. The table is indexed by kind when writing and by the tag minus the
 * Polyhedron tag when reading. A solid form left null is reported as "<form> form of '<name>' is
 * not available." and is not called.
 */
#include "core/structure_dispatch.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "core/codec/record_header.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "core/type_tag.hpp"
#include "geometry/circle.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "path/path.hpp"

namespace ostra {

namespace {

// The kind is set by the concrete class and tells it (as the layout writers rely on too), so no
// run-time class test is made per record.
template <class T>
void write_planar_record(VtzStream& stream, std::ostream& out,
                         const std::shared_ptr<Structure>& structure, ErrorHandler& error) {
    T::write_record(stream, out, std::static_pointer_cast<T>(structure), error);
}

template <class T>
nlohmann::json planar_to_json(Store& store, const std::shared_ptr<Structure>& structure,
                              ErrorHandler& error) {
    // Stays JSON null when the structure is not of class T.
    nlohmann::json out;
    if (const auto concrete = std::dynamic_pointer_cast<T>(structure))
        T::to_json(out, store, concrete, error);
    return out;
}

// For example, wrong_type("structure", 20) gives "Expected structure type, found 'Port'."; a tag
// above 36 gives "found ''".
std::string wrong_type(const char* what, uint8_t tag) {
    return std::string("Expected ") + what + " type, found '" + std::string(type_name(tag)) + "'.";
}

std::array<Structure3DCodec, 3>& solid_codecs() {
    // A function-local static is built on first use, so registrations made by other files' static
    // initialisers find it ready whatever the initialisation order. Entries start with every
    // pointer null.
    static std::array<Structure3DCodec, 3> codecs;
    return codecs;
}

const Structure3DCodec* solid_codec(int32_t kind) {
    if (kind < 0 || kind > 2) return nullptr;
    return &solid_codecs()[static_cast<std::size_t>(kind)];
}

const Structure3DCodec* solid_codec_for_tag(uint8_t tag) {
    // Relies on tags 16 to 18 following the order of Structure3DKind 0 to 2: tag 17 (Extruded)
    // gives index 1.
    if (tag < static_cast<uint8_t>(TypeTag::Polyhedron) ||
        tag > static_cast<uint8_t>(TypeTag::ConstructiveSolid))
        return nullptr;
    return solid_codec(tag - static_cast<uint8_t>(TypeTag::Polyhedron));
}

// For example, missing_solid_form("JSON", 18) gives "JSON form of 'ConstructiveSolid' is not
// available."
std::string missing_solid_form(const char* form, uint8_t tag) {
    return std::string(form) + " form of '" + std::string(type_name(tag)) + "' is not available.";
}

}  // namespace

void write_structure_record(VtzStream& stream, std::ostream& out,
                            const std::shared_ptr<Structure>& structure, ErrorHandler& error) {
    // No default case: a kind outside the enumerators writes nothing and sets no error.
    switch (structure->kind) {
        case StructureKind::Rectangle:
            write_planar_record<Rectangle>(stream, out, structure, error);
            break;
        case StructureKind::Circle:
            write_planar_record<Circle>(stream, out, structure, error);
            break;
        case StructureKind::Polygon:
            write_planar_record<Polygon>(stream, out, structure, error);
            break;
        case StructureKind::Path:
            write_planar_record<Path>(stream, out, structure, error);
            break;
    }
}

std::shared_ptr<Structure> read_structure_record(VtzStream& stream, ErrorHandler& error) {
    // The tag is only peeked, so each class's read_record starts at the beginning of its own
    // record.
    const uint8_t tag = peek_type_tag(stream);
    switch (static_cast<TypeTag>(tag)) {
        case TypeTag::Rectangle:
            return Rectangle::read_record(stream, error);
        case TypeTag::Circle:
            return Circle::read_record(stream, error);
        case TypeTag::Polygon:
            return Polygon::read_record(stream, error);
        case TypeTag::Path:
            return Path::read_record(stream, error);
        default:
            error.set_error(wrong_type("structure", tag));
            return nullptr;
    }
}

nlohmann::json structure_to_json(Store& store, const std::shared_ptr<Structure>& structure,
                                 ErrorHandler& error) {
    switch (structure->kind) {
        case StructureKind::Rectangle:
            return planar_to_json<Rectangle>(store, structure, error);
        case StructureKind::Circle:
            return planar_to_json<Circle>(store, structure, error);
        case StructureKind::Polygon:
            return planar_to_json<Polygon>(store, structure, error);
        case StructureKind::Path:
            return planar_to_json<Path>(store, structure, error);
    }
    // Reached only for a kind outside the enumerators; the result is JSON null with no error.
    return nullptr;
}

std::shared_ptr<Structure> structure_from_json(Store& store, const nlohmann::json& value,
                                               ErrorHandler& error) {
    const auto tag = value.at("type").get<uint8_t>();
    switch (static_cast<TypeTag>(tag)) {
        case TypeTag::Rectangle:
            return Rectangle::from_json(store, value, error);
        case TypeTag::Circle:
            return Circle::from_json(store, value, error);
        case TypeTag::Polygon:
            return Polygon::from_json(store, value, error);
        case TypeTag::Path:
            return Path::from_json(store, value, error);
        default:
            error.set_error(wrong_type("structure", tag));
            return nullptr;
    }
}

bool register_structure3d_codec(Structure3DKind kind, const Structure3DCodec& codec) {
    const auto index = static_cast<int32_t>(kind);
    // A kind outside 0 to 2 is refused with false and the table is left unchanged. A second
    // registration for the same kind replaces the first.
    if (index < 0 || index > 2) return false;
    solid_codecs()[static_cast<std::size_t>(index)] = codec;
    return true;
}

Structure3DCodec registered_structure3d_codec(Structure3DKind kind) {
    const Structure3DCodec* codec = solid_codec(static_cast<int32_t>(kind));
    // Returned by value; an unknown kind yields a default codec whose pointers are all null.
    return codec ? *codec : Structure3DCodec{};
}

void write_structure3d_record(VtzStream& stream, std::ostream& out,
                              const std::shared_ptr<Structure3D>& structure, ErrorHandler& error) {
    const Structure3DCodec* codec = solid_codec(static_cast<int32_t>(structure->kind));
    // Only a kind outside 0 to 2 lands here; nothing is written and no error is set.
    if (!codec) return;
    if (!codec->write_record) {
        error.set_error(missing_solid_form("Record", structure->tag_value()));
        return;
    }
    codec->write_record(stream, out, structure, error);
}

std::shared_ptr<Structure3D> read_structure3d_record(VtzStream& stream, ErrorHandler& error) {
    const uint8_t tag = peek_type_tag(stream);
    // A solid tag with no registration still finds its table entry. Its null read_record then
    // gives the "not available" error rather than "Expected 3D structure type".
    const Structure3DCodec* codec = solid_codec_for_tag(tag);
    if (!codec) {
        error.set_error(wrong_type("3D structure", tag));
        return nullptr;
    }
    if (!codec->read_record) {
        error.set_error(missing_solid_form("Record", tag));
        return nullptr;
    }
    return codec->read_record(stream, error);
}

nlohmann::json structure3d_to_json(Store& store, const std::shared_ptr<Structure3D>& structure,
                                   ErrorHandler& error) {
    const Structure3DCodec* codec = solid_codec(static_cast<int32_t>(structure->kind));
    // Unknown kind: JSON null, no error set.
    if (!codec) return nullptr;
    if (!codec->to_json) {
        error.set_error(missing_solid_form("JSON", structure->tag_value()));
        return nullptr;
    }
    return codec->to_json(store, structure, error);
}

std::shared_ptr<Structure3D> structure3d_from_json(Store& store, const nlohmann::json& value,
                                                   ErrorHandler& error) {
    const auto tag = value.at("type").get<uint8_t>();
    const Structure3DCodec* codec = solid_codec_for_tag(tag);
    if (!codec) {
        error.set_error(wrong_type("3D structure", tag));
        return nullptr;
    }
    if (!codec->from_json) {
        error.set_error(missing_solid_form("JSON", tag));
        return nullptr;
    }
    return codec->from_json(store, value, error);
}

bool structures3d_equal(const Structure3D& a, const Structure3D& b) {
    if (&a == &b) return true;
    if (a.kind != b.kind) return false;
    const Structure3DCodec* codec = solid_codec(static_cast<int32_t>(a.kind));
    // With no registered content equality, two distinct solids of the same kind always compare
    // unequal.
    if (!codec || !codec->equal_content) return false;
    // Two solids without a medium compare equal in this respect; one without against one with
    // does not.
    if (!a.medium || !b.medium) {
        if (a.medium || b.medium) return false;
    } else if (!a.medium->equals(b.medium)) {
        return false;
    }
    // Content is compared last, only after kind and medium agree.
    return codec->equal_content(a, b);
}

}  // namespace ostra
