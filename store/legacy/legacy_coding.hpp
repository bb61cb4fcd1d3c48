#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/vector.hpp"

namespace ostra {

class BaseType;
class Vtz6Stream;

// Codings of vtz files of format versions 1 to 6. They read at the current position of the byte
// stream and report nothing: a read past the end leaves the byte stream failed, and callers test
// that state. Readers that allocate (strings, counted lists) never reserve more than the bytes
// left in the input can fill.

// Unsigned value of 7-bit groups, least significant first (bit 7 set while more bytes follow),
// shifted right by one: the byte 0A reads as 5, the bytes C8 01 as 100.
uint64_t read_legacy_varint(std::istream& in);
// The same bytes as sign and magnitude, the sign in the lowest accumulated bit: 07 reads as -3,
// 06 as 3 and 01 as 0.
int64_t read_legacy_signed_varint(std::istream& in);
// A length (legacy varint, low 32 bits) and that many bytes. A length beyond the end of the input
// fails the byte stream and gives the bytes that were there.
std::string read_legacy_string(std::istream& in);
std::string read_legacy_string(Vtz6Stream& stream);

// An element count before a loop that reads that many elements of at least `min_element_size`
// bytes each. A count that cannot fit in the bytes left fails the byte stream and gives 0, so
// callers may reserve `count` elements.
uint64_t read_legacy_count(Vtz6Stream& stream, uint64_t min_element_size);

// A point: signed x, then signed y (database units).
Vector2i read_legacy_point(std::istream& in);
// signed x, y and z.
Vector3i read_legacy_point3d(std::istream& in);
// A count, then delta-coded points: each stored pair is added to the previous point, the first to
// (0, 0). Empty once the byte stream has failed.
std::vector<Vector2i> read_legacy_point_list(Vtz6Stream& stream);

// The block that ends most legacy records: from version 2 a skipped string, always a skipped
// string, and from version 6 the object's properties. When at least one property is read the
// object's Properties hold exactly those; otherwise the object is left without Properties.
void read_legacy_base(BaseType& object, Vtz6Stream& stream);

}  // namespace ostra
