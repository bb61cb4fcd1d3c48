#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "core/type_tag.hpp"

namespace ostra {

class BaseType;
class Properties;
class VtzStream;
struct ErrorHandler;

// Begins a record in `out`: the object's type tag byte and, when the stream stores Properties,
// the location of the object's Properties (written into the stream first; 0 when it has none).
// Records `version` as the serializer version of the object's type tag in this stream.
void write_record_header(VtzStream& stream, std::ostream& out,
                         const std::shared_ptr<BaseType>& object, uint8_t version,
                         ErrorHandler& error);

// Checks the record header at the read position: true when its tag is `expected_tag` and the
// stream's version of that tag is at most `max_version`; the stored Properties (possibly null) go
// into `properties`. Otherwise records "Expected type '<name> <= <max>' , found '<name> ==
// <version>'." and returns false with the read position just after the tag byte. The record's
// own version is stream.type_versions[expected_tag].
bool read_record_header(VtzStream& stream, uint8_t expected_tag, uint8_t max_version,
                        std::shared_ptr<Properties>& properties, ErrorHandler& error);
inline bool read_record_header(VtzStream& stream, TypeTag expected_tag, uint8_t max_version,
                               std::shared_ptr<Properties>& properties, ErrorHandler& error) {
    return read_record_header(stream, static_cast<uint8_t>(expected_tag), max_version, properties,
                              error);
}

// The byte at the read position (the type tag of the record there), without moving the position.
uint8_t peek_type_tag(VtzStream& stream);

}  // namespace ostra
