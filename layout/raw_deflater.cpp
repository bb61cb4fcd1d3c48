#include "layout/raw_deflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/interrupt.hpp"

namespace ostra::layout {

namespace {

// Output room below which the result buffer grows before the next step.
constexpr uint64_t output_step = 65536;
// Body bytes handed to the compressor at once; an interrupt is noticed between pieces.
constexpr uint64_t input_piece = uint64_t{1} << 22;

}  // namespace

RawDeflater::RawDeflater(int level) : level(level), stream(std::make_unique<z_stream_s>()) {}

RawDeflater::~RawDeflater() {
    if (ready) deflateEnd(stream.get());
}

void RawDeflater::reserve(uint64_t n) {
    if (n <= room) return;
    // Grown by half at least, so that a long body reallocates a few times only.
    const uint64_t grown = std::max(n, room + room / 2);
    std::unique_ptr<uint8_t[]> larger(new uint8_t[grown]);
    if (produced > 0) std::memcpy(larger.get(), output.get(), produced);
    output = std::move(larger);
    room = grown;
}

bool RawDeflater::begin(ErrorHandler& error) {
    z_stream& z = *stream;
    produced = 0;
    if (ready) {
        ready = deflateReset(&z) == Z_OK;
        if (!ready) deflateEnd(&z);
    }
    if (!ready) {
        z = z_stream{};
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            error.set_error("Unable to initialize OASIS CBLOCK compression");
            return false;
        }
        ready = true;
    }
    return true;
}

bool RawDeflater::add(const uint8_t* part, uint64_t size, bool finish, ErrorHandler& error) {
    if (size == 0 && !finish) return true;
    z_stream& z = *stream;
    const uint64_t bound = deflateBound(&z, static_cast<uLong>(size));
    const uint8_t* next = part;
    uint64_t left = size;
    z.avail_in = 0;
    for (;;) {
        if (z.avail_in == 0 && left > 0) {
            if (interrupt_pending()) {
                error.set_error(interrupted_message);
                return false;
            }
            const auto piece = static_cast<uInt>(std::min(left, input_piece));
            z.next_in = const_cast<Bytef*>(next);
            z.avail_in = piece;
            next += piece;
            left -= piece;
        }
        if (room - produced < output_step) reserve(produced + std::max(output_step, bound));
        const uint64_t available = std::min<uint64_t>(room - produced, UINT32_MAX);
        z.next_out = output.get() + produced;
        z.avail_out = static_cast<uInt>(available);
        const uInt input = z.avail_in;
        const int result = deflate(&z, finish && left == 0 ? Z_FINISH : Z_NO_FLUSH);
        produced += available - z.avail_out;
        if (result == Z_STREAM_END) return true;
        // A buffer error is no error while the compressor moves on; without progress it would
        // never end.
        const bool stuck = z.avail_in == input && z.avail_out == available;
        if ((result != Z_OK && result != Z_BUF_ERROR) || (result == Z_BUF_ERROR && stuck)) {
            error.set_error("Unable to compress OASIS CBLOCK");
            return false;
        }
        // Without finishing, a part is done once the compressor took all of it and had room.
        if (!finish && left == 0 && z.avail_in == 0 && z.avail_out > 0) return true;
    }
}

}  // namespace ostra::layout
