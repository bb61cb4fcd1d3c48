#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/codec/record_codec.hpp"
#include "core/codec/vtz_stream.hpp"

namespace ostra {

// Lists an object already written to the stream among its top-level objects, once, after those
// listed before; nothing for an object the stream does not hold or whose record is still being
// produced. write_object with `explicit_` set does this after writing.
void mark_top_level(VtzStream& stream, const std::shared_ptr<BaseType>& object);

namespace detail {

// False when the record could not be produced. `typed` is the caller's std::shared_ptr<T> of the
// object, passed through as it is: the writer takes the only copy of it.
using RecordWriter = bool (*)(VtzStream& stream, std::ostream& out, const void* typed,
                              ErrorHandler& error);

int64_t write_object(VtzStream& stream, BaseType& object, const void* typed, bool explicit_,
                     ErrorHandler& error, RecordWriter writer);

// Prepares the write of an object a few steps ahead: its memory, then its identity's index slot.
inline void fetch_object_ahead(const BaseType* object) {
    if (!object) return;
    // The fields the writer reads may straddle two cache lines.
    __builtin_prefetch(object);
    __builtin_prefetch(reinterpret_cast<const char*>(object) + sizeof(BaseType) - 1);
}
inline void fetch_identity_ahead(VtzStream& stream, BaseType* object) {
    if (object) stream.uuid_index.prepare(*object);
}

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
    detail::RecordWriter writer = [](VtzStream& s, std::ostream& out, const void* pointer,
                                     ErrorHandler& e) {
        // A copy keeps the object alive even if code run by nested writes drops the caller's.
        const std::shared_ptr<T> typed = *static_cast<const std::shared_ptr<T>*>(pointer);
        if constexpr (std::is_void_v<decltype(RecordCodec<T>::write(s, out, typed, e))>) {
            RecordCodec<T>::write(s, out, typed, e);
            return true;
        } else {
            return static_cast<bool>(RecordCodec<T>::write(s, out, typed, e));
        }
    };
    return detail::write_object(stream, *object, &object, explicit_, error, writer);
}

// Writes the objects of `list` in order, as write_object does (not explicitly), and hands each
// location to `take`. Long lists of small records (the polygons of a cell) spend most of their
// time waiting for memory; this fetches what the next writes need while the current one runs.
template <class T, class Take>
void write_objects(VtzStream& stream, const std::vector<std::shared_ptr<T>>& list,
                   ErrorHandler& error, Take&& take) {
    constexpr size_t object_ahead = 16;
    constexpr size_t identity_ahead = 8;
    const size_t n = list.size();
    stream.uuid_index.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (i + object_ahead < n) detail::fetch_object_ahead(list[i + object_ahead].get());
        if (i + identity_ahead < n)
            detail::fetch_identity_ahead(stream, list[i + identity_ahead].get());
        take(write_object(stream, list[i], false, error));
    }
}

}  // namespace ostra
