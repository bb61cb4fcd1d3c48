/*
 * Implements the growable streambuf behind RecordOutput. Writes go straight to the put area, and
 * the area is resized when a write does not fit. After a resize, setp and advance put the write
 * position back at the old size. seekoff only answers position queries, so tellp gives the
 * record's size.
 */
#include "core/codec/record_output.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ostra {

RecordBuffer::RecordBuffer() : storage_(256) { restart(); }

void RecordBuffer::advance(size_t count) {
    // pbump takes an int, so larger moves are made in INT_MAX steps.
    while (count > static_cast<size_t>(INT_MAX)) {
        pbump(INT_MAX);
        count -= static_cast<size_t>(INT_MAX);
    }
    pbump(static_cast<int>(count));
}

void RecordBuffer::reserve(size_t more) {
    const size_t used = size();
    if (storage_.size() - used >= more) return;
    // The storage at least doubles. Resizing can move it, and setp resets pptr to the start, so
    // advance(used) restores the end of the content.
    storage_.resize(std::max(2 * storage_.size(), used + more));
    setp(storage_.data(), storage_.data() + storage_.size());
    advance(used);
}

RecordBuffer::int_type RecordBuffer::overflow(int_type c) {
    // An eof character writes nothing but still reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    reserve(1);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize RecordBuffer::xsputn(const char* bytes, std::streamsize count) {
    if (count <= 0) return 0;
    const size_t size = static_cast<size_t>(count);
    reserve(size);
    std::memcpy(pptr(), bytes, size);
    advance(size);
    return count;
}

RecordBuffer::pos_type RecordBuffer::seekoff(off_type offset, std::ios_base::seekdir way,
                                             std::ios_base::openmode which) {
    // Any real seek fails; only the current output position is answered.
    if (offset != 0 || way != std::ios_base::cur || !(which & std::ios_base::out))
        return pos_type(off_type(-1));
    return pos_type(static_cast<off_type>(size()));
}

}  // namespace ostra
