#pragma once

#include <istream>
#include <ostream>

namespace ostra::detail {

// Unformatted reads and writes of a few bytes straight on a stream's buffer. They leave the
// states istream::read and ostream::write leave (a read past the end sets eofbit and failbit, a
// refused write sets badbit, a stream that is not good is not touched), without their per-call
// cost.

inline bool get_bytes(std::istream& in, unsigned char* bytes, int count) {
    if (!in.good()) {
        in.setstate(std::ios::failbit);
        return false;
    }
    std::streambuf* buffer = in.rdbuf();
    for (int i = 0; i < count; ++i) {
        const std::istream::int_type c = buffer->sbumpc();
        if (std::istream::traits_type::eq_int_type(c, std::istream::traits_type::eof())) {
            in.setstate(std::ios::eofbit | std::ios::failbit);
            return false;
        }
        bytes[i] = static_cast<unsigned char>(c);
    }
    return true;
}

inline void put_bytes(std::ostream& out, const char* bytes, int count) {
    if (!out.good()) {
        if (out.bad()) out.setstate(std::ios::failbit);
        return;
    }
    std::streambuf* buffer = out.rdbuf();
    for (int i = 0; i < count; ++i) {
        if (std::ostream::traits_type::eq_int_type(buffer->sputc(bytes[i]),
                                                   std::ostream::traits_type::eof())) {
            out.setstate(std::ios::badbit);
            return;
        }
    }
}

}  // namespace ostra::detail
