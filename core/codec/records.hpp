#pragma once

// Everything the record writer and reader of a stored type use:
//
//   write side  write_record_header, then the body into `out` with write_varint,
//               write_zigzag_varint, write_length_prefixed_string/bytes, write_u8,
//               write_double; each referenced object's location from write_object.
//   read side   read_record_header, then the body from the stream with read_varint,
//               read_zigzag_varint, read_varint32, read_length_prefixed_string, read_u8,
//               read_double and read_count (for element counts, before reserving); each stored
//               location through read_object with a fixed label.
//
// A class whose record functions are not T::write_record / T::read_record specialises
// RecordCodec<T> (core/codec/record_codec.hpp).

#include "core/codec/fixed_width.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_codec.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/vtz_stream.hpp"
