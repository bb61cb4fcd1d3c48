#pragma once

#include <cstdint>
#include <memory>

#include "core/base_type.hpp"

namespace ostra {

struct ElectricalSpec;
struct ErrorHandler;
class Vtz6Stream;

// The one-byte code at the start of every record of a legacy file, naming the kind it holds.
enum class LegacyTypeCode : uint8_t {
    Model = 1,
    Medium = 2,
    Technology = 3,
    LayerSpec = 4,
    ExtrusionSpec = 5,
    MaskSpec = 6,
    PortSpec = 7,
    Structure = 8,
    Structure3D = 9,
    Port = 10,
    Port3D = 11,
    Label = 12,
    Component = 13,
    Reference = 14,
    SMatrix = 15,
    PoleResidueMatrix = 16,
    ElectricalSpec = 17,
    Terminal = 18,
    TimeDomainModel = 19,
};

// The object of kind `code` stored at `location` of a legacy stream (location 0: read the
// location as a legacy varint at the current position first). Each location is read at most once
// per stream and then shared by every request; the read position is restored afterwards. Null
// after a failure, with the reason in `error` when the failure is the file's (records whose
// presence byte says "no object" give null without a message):
//   "Unexpected object type: invalid or corrupted file."     the record holds another kind
//   "Object not found in file table: invalid or corrupted file."
//                                    a component or technology outside the file's tables
//   "Unrecognized object type: invalid or corrupted file."   a kind this build cannot read
//   "File input error."                                      the record is cut short
//   "Self-referencing object: invalid or corrupted file."    a record that reaches itself
//   "Objects nested too deeply: invalid or corrupted file."
// A record that could not be read is not read again: later requests get its message again
// ("Object could not be read: invalid or corrupted file." when it failed after another error).
// Electrical specifications (code 17) are not core objects: use read_legacy_electrical_spec_object.
std::shared_ptr<BaseType> read_legacy_object(Vtz6Stream& stream, uint8_t code, uint64_t location,
                                             ErrorHandler& error);

// The same, as the class that `code` holds (null if the object is of another class).
template <class T>
std::shared_ptr<T> read_legacy_object(Vtz6Stream& stream, LegacyTypeCode code, uint64_t location,
                                      ErrorHandler& error) {
    return std::dynamic_pointer_cast<T>(
        read_legacy_object(stream, static_cast<uint8_t>(code), location, error));
}

std::shared_ptr<ElectricalSpec> read_legacy_electrical_spec_object(Vtz6Stream& stream,
                                                                   uint64_t location,
                                                                   ErrorHandler& error);

}  // namespace ostra
