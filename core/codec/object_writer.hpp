#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <type_traits>

#include "core/codec/record_codec.hpp"
#include "core/codec/vtz_stream.hpp"

namespace ostra {

// Lists an object already written to the stream among its top-level objects, once, after those
// listed before; nothing for an object the stream does not hold or whose record is still being
// produced. write_object with `explicit_` set does this after writing.
void mark_top_level(VtzStream& stream, const std::shared_ptr<BaseType>& object);

namespace detail {

// False when the record could not be produced.
using RecordWriter = bool (*)(VtzStream& stream, std::ostream& out,
                              const std::shared_ptr<BaseType>& object, ErrorHandler& error);

int64_t write_object(VtzStream& stream, const std::shared_ptr<BaseType>& object, bool explicit_,
                     ErrorHandler& error, RecordWriter writer);

}  // namespace detail

// Writes an object (with everything its record refers to, first) into a stream open for writing
// and returns its location: the byte offset of its record. Each object (by identity) is written
// once per stream; later calls return the first location, even if the object changed since.
// Record writers store the location with write_varint.
//
// - 0 for a null object, and for an object whose record is being produced further up the call
//   chain (a reference cycle stores "no object").
// - -1 when the byte stream had failed (the record is dropped; close reports the failure).
// - A record that cannot be produced (its writer reports an error, returns false or produces no
//   bytes, or a record it refers to could not be produced) is left out: nothing of it reaches the
//   stream, it gets no entry, and the result is 0. Records it wrote first for other objects stay.
//   The records being produced around it are left out in turn, so no stored record refers to a
//   missing one, and the stream can still be completed.
// - `explicit_` lists the object among the stream's top-level objects (once, in the order of the
//   first explicit write); only the Python `write` passes true.
// - The record functions are reached through RecordCodec<T> (core/codec/record_codec.hpp).
template <class T>
int64_t write_object(VtzStream& stream, const std::shared_ptr<T>& object, bool explicit_,
                     ErrorHandler& error) {
    if (!object) return 0;
    detail::RecordWriter writer = [](VtzStream& s, std::ostream& out,
                                     const std::shared_ptr<BaseType>& base, ErrorHandler& e) {
        std::shared_ptr<T> typed = std::static_pointer_cast<T>(base);
        if constexpr (std::is_void_v<decltype(RecordCodec<T>::write(s, out, typed, e))>) {
            RecordCodec<T>::write(s, out, typed, e);
            return true;
        } else {
            return static_cast<bool>(RecordCodec<T>::write(s, out, typed, e));
        }
    };
    return detail::write_object(stream, object, explicit_, error, writer);
}

}  // namespace ostra
