/*
 * Supplies the two byte sources the OASIS reader pulls from. One is the plain file, whose consumed
 * bytes feed a CRC-32 and a 32-bit byte-sum accumulator. The other is one CBLOCK's raw DEFLATE
 * payload, inflated through zlib and held to its declared sizes. Both override read to fetch
 * blocks and set a read-ahead size on the base stream. The physical input hooks release to feed
 * the accumulators, and its getters call release_consumed before returning a value. A CBLOCK input
 * refuses all further reads after its first failure and returns nothing after its stream ends.
 */
#include "layout/oasis_reader_input.hpp"

#include <algorithm>
#include <limits>

namespace ostra::layout {

namespace {

// zlib takes lengths as uInt, so longer spans are handed to it in pieces no larger than this.
constexpr uint64_t max_zlib_piece = std::numeric_limits<uInt>::max();

}  // namespace

void OasValidationAccumulator::add(const uint8_t* bytes, uint64_t n) {
    // Any other scheme, such as the default 0, leaves value unchanged.
    if (scheme == 1) {
        uLong running = value;
        while (n > 0) {
            // With a 32-bit uInt, n of 5368709120 bytes goes in as pieces of 4294967295 and
            // 1073741825.
            uInt piece = static_cast<uInt>(std::min(n, max_zlib_piece));
            running = ::crc32(running, bytes, piece);
            bytes += piece;
            n -= piece;
        }
        value = static_cast<uint32_t>(running);
    } else if (scheme == 2) {
        uint32_t sum = value;
        // Unsigned arithmetic makes the sum wrap modulo 2^32.
        for (uint64_t i = 0; i < n; ++i) sum += bytes[i];
        value = sum;
    }
}

OasPhysicalInput::OasPhysicalInput(InputStream& source) : source(&source) {
    set_read_ahead(65536);
}

bool OasPhysicalInput::read(uint8_t* buffer, uint64_t n, uint64_t& delivered,
                            ErrorHandler& error) {
    delivered = 0;
    return source->read_some(buffer, n, delivered, error);
}

void OasPhysicalInput::release(const uint8_t* bytes, uint64_t n) {
    crc.add(bytes, n);
    checksum.add(bytes, n);
}

uint32_t OasPhysicalInput::crc32() {
    release_consumed();
    return crc.value;
}

uint32_t OasPhysicalInput::checksum32() {
    release_consumed();
    return checksum.value;
}

OasCblockInput::OasCblockInput(InputStream& source, uint64_t declared_size,
                               uint64_t compressed_size, std::string source_name,
                               uint64_t cblock_position, ErrorHandler& error)
    : source(&source),
      compressed_left(compressed_size),
      declared_size(declared_size),
      source_name(std::move(source_name)),
      cblock_position(cblock_position) {
    set_read_ahead(inflate_ahead);
    // Negative window bits select raw DEFLATE with no zlib header. If this fails, ready stays
    // false and every read returns false.
    if (inflateInit2(&inflater, -15) == Z_OK)
        ready = true;
    else
        fail(error, "unable to initialize raw DEFLATE stream");
}

OasCblockInput::~OasCblockInput() {
    // inflateEnd is only valid after a successful inflateInit2.
    if (ready) inflateEnd(&inflater);
}

bool OasCblockInput::fail(ErrorHandler& error, const char* message) {
    failed = true;
    if (error.level < 2)
        error.set_error(source_name + ": CBLOCK record 34 at byte " +
                        std::to_string(cblock_position) + ": " + message);
    return false;
}

bool OasCblockInput::read(uint8_t* buffer, uint64_t n, uint64_t& delivered,
                          ErrorHandler& error) {
    delivered = 0;
    // Failure is sticky: once set, no later read produces bytes.
    if (!ready || failed) return false;
    if (n == 0 || ended) return true;
    while (true) {
        // New compressed input is read only after zlib has used up the last chunk, and never
        // beyond compressed_size.
        if (inflater.avail_in == 0 && compressed_left > 0) {
            uint64_t piece = std::min(compressed_left, chunk_size);
            if (!source->read_exact(input_buffer, piece, error,
                                    "OASIS CBLOCK compressed payload")) {
                failed = true;
                return false;
            }
            compressed_left -= piece;
            inflater.next_in = input_buffer;
            inflater.avail_in = static_cast<uInt>(piece);
        }
        uint64_t room = std::min(n - delivered, max_zlib_piece);
        inflater.next_out = buffer + delivered;
        inflater.avail_out = static_cast<uInt>(room);
        int status = inflate(&inflater, Z_NO_FLUSH);
        uint64_t made = room - inflater.avail_out;
        delivered += made;
        produced += made;
        // produced counts across calls. For example, with a declared size of 100, 90 bytes before
        // and made of 20 give produced 110, and delivered is cut by 10 so no byte past 100 is
        // handed out.
        if (produced > declared_size) {
            delivered -= produced - declared_size;  // the bytes beyond the declared count
            return fail(error, "decompressed byte count exceeds the declared count");
        }
        if (status == Z_STREAM_END) {
            // The DEFLATE end must coincide with the end of the compressed payload.
            if (compressed_left > 0 || inflater.avail_in > 0)
                return fail(error, "raw DEFLATE stream has extra compressed payload");
            if (produced != declared_size)
                return fail(error, "decompressed byte count does not match the declared count");
            ended = true;
            return true;
        }
        // Starved means no compressed byte remains anywhere. Z_BUF_ERROR then means inflate wants
        // input that can never arrive; otherwise the loop refills and retries.
        bool starved = inflater.avail_in == 0 && compressed_left == 0;
        if (status == Z_BUF_ERROR && starved) return fail(error, "truncated raw DEFLATE stream");
        if (status != Z_OK && status != Z_BUF_ERROR)
            return fail(error, "invalid raw DEFLATE stream");
        // Stops a loop that could make no further progress.
        if (made == 0 && starved) return fail(error, "truncated raw DEFLATE stream");
        // Returns once the caller's buffer is full; otherwise the loop inflates more.
        if (delivered == n) return true;
    }
}

}  // namespace ostra::layout
