/*
 * Checks that RawDeflater output is byte-identical to one-shot zlib raw deflate at level 6. The
 * input goes in either whole through compress, or in parts through begin and add, with the final
 * flag on the last call. body supplies deterministic input and result_of copies the compressor's
 * current output, and one compressor is reused for three part sizes in turn.
 */
#include "layout/raw_deflater.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace {

using ostra::ErrorHandler;
using ostra::layout::RawDeflater;
using Bytes = std::vector<uint8_t>;

// Bytes that compress somewhat, like cell bodies: records of small varying integers.
Bytes body(size_t size) {
    Bytes result(size);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Every eighth byte is 20 and the others are the state's top eight bits taken mod 40, so
        // all bytes lie in 0..39.
        result[i] = static_cast<uint8_t>(i % 8 == 0 ? 20 : (state >> 24) % 40);
    }
    return result;
}

Bytes result_of(const RawDeflater& deflater) {
    return Bytes(deflater.data(), deflater.data() + deflater.size());
}

TEST(RawDeflaterTest, PartsGiveTheBytesOfTheWholeBody) {
    const Bytes input = body(3 << 20);
    RawDeflater whole(6);
    ErrorHandler error;
    ASSERT_TRUE(whole.compress(input.data(), input.size(), error));
    const Bytes expected = result_of(whole);

    // zlib at the same level and parameters, at once.
    Bytes reference(compressBound(static_cast<uLong>(input.size())));
    z_stream z{};
    // Window bits of -15 ask zlib for a raw deflate stream with no header or trailer, the form
    // RawDeflater's output is compared against.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = const_cast<uint8_t*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reference.data();
    z.avail_out = static_cast<uInt>(reference.size());
    // An output buffer of compressBound bytes lets one Z_FINISH call complete, after which
    // total_out trims the buffer.
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    reference.resize(z.total_out);
    deflateEnd(&z);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabytes of bytes.
    EXPECT_TRUE(expected == reference);

    // Parts of any size, an empty one among them, the last one empty or not; the same compressor
    // serves one body after another.
    RawDeflater parts(6);
    // With 3 MiB of input, a step of 1 MiB sends two parts and a final 1 MiB part; 777777 sends
    // four parts and a final 34620 bytes; 5000 sends 629 parts, then 728 bytes as an ordinary
    // part, then an empty final part.
    for (size_t step : {size_t{1} << 20, size_t{777777}, size_t{5000}}) {
        ASSERT_TRUE(parts.begin(error));
        ASSERT_TRUE(parts.add(input.data(), 0, false, error));
        size_t at = 0;
        while (input.size() - at > step) {
            ASSERT_TRUE(parts.add(input.data() + at, step, false, error));
            at += step;
        }
        const bool empty_last = step == 5000;
        if (empty_last) {
            ASSERT_TRUE(parts.add(input.data() + at, input.size() - at, false, error));
        }
        const size_t last = empty_last ? 0 : input.size() - at;
        ASSERT_TRUE(parts.add(input.data() + at, last, true, error));
        EXPECT_TRUE(result_of(parts) == expected) << step;
    }
    EXPECT_EQ(error.level, 0);
}

TEST(RawDeflaterTest, MoreInputAfterTheEndFailsInsteadOfWaiting) {
    const Bytes input = body(100000);
    RawDeflater deflater(6);
    ErrorHandler error;
    ASSERT_TRUE(deflater.compress(input.data(), input.size(), error));
    // The stream already ended with compress, so more input must be refused at once.
    EXPECT_FALSE(deflater.add(input.data(), input.size(), true, error));
    EXPECT_EQ(error.message, "Unable to compress OASIS CBLOCK");
}

}  // namespace
