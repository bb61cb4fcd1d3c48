// The resolver of legacy files: locations to objects, each read once per stream.

#include "store/legacy/legacy_object.hpp"

#include <istream>

#include "circuit/model.hpp"
#include "component/component.hpp"
#include "core/codec/fixed_width.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "core/structure.hpp"
#include "core/structure3d.hpp"
#include "geometry/label.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/legacy_records.hpp"
#include "store/legacy/vtz6_stream.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"
#include "circuit/pole_residue_matrix.hpp"
#include "circuit/s_matrix.hpp"
#include "circuit/time_domain_model.hpp"

namespace ostra {

namespace {

// This one message is used for every byte-stream failure the resolver detects.
constexpr const char* input_error = "File input error.";

// Runs the body reader of `code` and stores its result in the entry. False for an unknown code.
bool read_body(Vtz6Stream& stream, LegacyTypeCode code, LegacyIndexEntry& entry,
               ErrorHandler& error) {
    // Every known code returns true, even when its reader returned null. The caller judges success
    // by whether the entry holds an object.
    switch (code) {
        case LegacyTypeCode::Model:
            entry.object = read_legacy_model(stream, error);
            return true;
        case LegacyTypeCode::Medium:
            entry.object = read_legacy_medium(stream, error);
            return true;
        case LegacyTypeCode::Technology:
            entry.object = read_legacy_technology(stream, error);
            return true;
        case LegacyTypeCode::LayerSpec:
            entry.object = read_legacy_layer_spec(stream, error);
            return true;
        case LegacyTypeCode::ExtrusionSpec:
            entry.object = read_legacy_extrusion_spec(stream, error);
            return true;
        case LegacyTypeCode::MaskSpec:
            entry.object = read_legacy_mask_spec(stream, error);
            return true;
        case LegacyTypeCode::PortSpec:
            entry.object = read_legacy_port_spec(stream, error);
            return true;
        case LegacyTypeCode::Structure:
            entry.object = read_legacy_structure(stream, error);
            return true;
        case LegacyTypeCode::Structure3D:
            entry.object = read_legacy_structure3d(stream, error);
            return true;
        case LegacyTypeCode::Port:
            entry.object = read_legacy_port(stream, error);
            return true;
        case LegacyTypeCode::Port3D:
            entry.object = read_legacy_port3d(stream, error);
            return true;
        case LegacyTypeCode::Label:
            entry.object = read_legacy_label(stream, error);
            return true;
        case LegacyTypeCode::Component:
            entry.object = read_legacy_component(stream, error);
            return true;
        case LegacyTypeCode::Reference:
            entry.object = read_legacy_reference(stream, error);
            return true;
        case LegacyTypeCode::ElectricalSpec:
            // Electrical specs are not BaseType objects, so they live in their own slot of the
            // entry.
            entry.electrical_spec = read_legacy_electrical_spec(stream, error);
            return true;
        case LegacyTypeCode::Terminal:
            entry.object = read_legacy_terminal(stream, error);
            return true;
        case LegacyTypeCode::SMatrix:
            entry.object = read_legacy_s_matrix(stream, error);
            return true;
        case LegacyTypeCode::PoleResidueMatrix:
            entry.object = read_legacy_pole_residue_matrix(stream, error);
            return true;
        case LegacyTypeCode::TimeDomainModel:
            entry.object = read_legacy_time_domain_model(stream, error);
            return true;
        default:
            return false;
    }
}

bool holds_object(const LegacyIndexEntry& entry) {
    // An entry with both slots empty has either never been read or failed.
    return entry.object != nullptr || entry.electrical_spec != nullptr;
}

LegacyIndexEntry* resolve(Vtz6Stream& stream, uint8_t code, uint64_t location,
                          ErrorHandler& error) {
    std::istream& in = *stream.io;
    if (in.fail()) {
        error.set_error(input_error);
        return nullptr;
    }
    // With location 0, the location varint is consumed here. The position saved later is therefore
    // after it, and restoring returns the caller past the varint.
    if (location == 0) {
        location = read_legacy_varint(in);
        if (in.fail()) {
            error.set_error(input_error);
            return nullptr;
        }
    }
    // Entries are nodes of the map: the reference stays valid while nested reads add entries.
    LegacyIndexEntry& entry = stream.location_index[location];
    // A cache hit hands back the object already read, so every request for a location shares one
    // object.
    if (holds_object(entry)) {
        // An object is only ever handed out as the kind it was read as.
        if (entry.kind != code) {
            error.set_error("Unexpected object type: invalid or corrupted file.");
            return nullptr;
        }
        return &entry;
    }
    if (entry.failed) {
        // The stored reason can be empty, for example after a polygon with a nonzero leading byte.
        // Then the result is null with no new message.
        if (!entry.failure.empty()) error.set_error(entry.failure);
        return nullptr;
    }
    // The flag is set only while this entry's body is being read, so reaching it again means a
    // record leads back to itself.
    if (entry.reading) {
        error.set_error("Self-referencing object: invalid or corrupted file.");
        return nullptr;
    }
    // The depth counts nested body reads across all locations, bounding recursion through chains
    // of distinct records.
    if (stream.read_depth >= Vtz6Stream::max_read_depth) {
        error.set_error("Objects nested too deeply: invalid or corrupted file.");
        return nullptr;
    }

    // restore clears the fail bits as well as seeking, so the caller's stream can continue. A
    // failed record is then seen only through the null result and the handler.
    std::streamoff position = in.tellg();
    auto restore = [&] {
        in.clear();
        in.seekg(position);
    };
    // Locations are absolute byte offsets in the stream.
    in.seekg(static_cast<std::streamoff>(location));
    uint8_t found = read_u8(in);
    if (in.fail()) {
        error.set_error(input_error);
        restore();
        return nullptr;
    }
    if (found != code) {
        error.set_error("Unexpected object type: invalid or corrupted file.");
        restore();
        return nullptr;
    }
    // These two kinds are read only when their entry already carries this kind before any body
    // read, as the file's tables set it. A location reached otherwise is refused.
    if ((code == static_cast<uint8_t>(LegacyTypeCode::Component) ||
         code == static_cast<uint8_t>(LegacyTypeCode::Technology)) &&
        entry.kind != code) {
        error.set_error("Object not found in file table: invalid or corrupted file.");
        restore();
        return nullptr;
    }
    // The kind is recorded before the body so that later cache hits can be checked against it.
    entry.kind = code;

    // This records whether the handler already held an error, which decides what reason to store
    // if this read fails.
    bool failed_before = error.failed();
    entry.reading = true;
    ++stream.read_depth;
    bool known = read_body(stream, static_cast<LegacyTypeCode>(code), entry, error);
    --stream.read_depth;
    entry.reading = false;
    // An unknown code leaves the entry empty, so it is marked failed below with this message.
    if (!known) error.set_error("Unrecognized object type: invalid or corrupted file.");
    if (in.fail()) {
        // A record cut short is never handed out, not even partly read.
        error.set_error(input_error);
        entry.object.reset();
        entry.electrical_spec.reset();
    }
    // The position is restored on success and on failure alike.
    restore();
    if (holds_object(entry)) return &entry;
    // Damaged records are read once: a file naming one many times must not be read over and over.
    entry.failed = true;
    if (error.failed())
        entry.failure = failed_before ? "Object could not be read: invalid or corrupted file."
                                      : error.message;
    return nullptr;
}

}  // namespace

std::shared_ptr<BaseType> read_legacy_object(Vtz6Stream& stream, uint8_t code, uint64_t location,
                                             ErrorHandler& error) {
    LegacyIndexEntry* entry = resolve(stream, code, location, error);
    // The pointer is the one held by the stream's index, shared with every other request for this
    // location.
    return entry ? entry->object : nullptr;
}

std::shared_ptr<ElectricalSpec> read_legacy_electrical_spec_object(Vtz6Stream& stream,
                                                                   uint64_t location,
                                                                   ErrorHandler& error) {
    // The code is fixed to 17, so a location holding another kind fails the kind check.
    LegacyIndexEntry* entry =
        resolve(stream, static_cast<uint8_t>(LegacyTypeCode::ElectricalSpec), location, error);
    return entry ? entry->electrical_spec : nullptr;
}

}  // namespace ostra
