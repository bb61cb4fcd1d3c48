#pragma once

#include "core/error_handler.hpp"
#include "layout/stream.hpp"

#include <cstdint>
#include <string>

#include <zlib.h>

namespace ostra::layout {

// A running OASIS validation value: scheme 1 is CRC-32, scheme 2 the wrapping 32-bit byte sum.
struct OasValidationAccumulator {
    uint32_t scheme = 0;
    uint32_t value = 0;

    void add(const uint8_t* bytes, uint64_t n);
};

// The file as the OASIS reader sees it, fetched in blocks ahead of the reader: every byte the
// reader consumes is added to the CRC-32 and checksum-32 values that the END record checks (bytes
// fetched but not consumed are not). The source is borrowed; bytes format detection left in its
// look-ahead are handed out first.
class OasPhysicalInput : public InputStream {
public:
    explicit OasPhysicalInput(InputStream& source);

    bool read(uint8_t* buffer, uint64_t n, uint64_t& delivered, ErrorHandler& error) override;

    // The validation values over every byte consumed so far.
    uint32_t crc32();
    uint32_t checksum32();

private:
    void release(const uint8_t* bytes, uint64_t n) override;

    InputStream* source;
    OasValidationAccumulator crc{1, 0};
    OasValidationAccumulator checksum{2, 0};
};

// The decompressed data of one CBLOCK (raw DEFLATE) as a stream, inflated in blocks ahead of the
// reader and checked against the declared sizes; an error is met where the reader reaches the
// bytes it concerns. Ends (0 bytes, true) once the DEFLATE
// stream ended with exactly the declared uncompressed size and no compressed byte left. Errors read
// "<source name>: CBLOCK record 34 at byte <position>: <message>". The source is borrowed and must
// stand at the first compressed byte.
class OasCblockInput : public InputStream {
public:
    OasCblockInput(InputStream& source, uint64_t declared_size, uint64_t compressed_size,
                   std::string source_name, uint64_t cblock_position, ErrorHandler& error);
    ~OasCblockInput() override;
    OasCblockInput(const OasCblockInput&) = delete;
    OasCblockInput& operator=(const OasCblockInput&) = delete;

    bool read(uint8_t* buffer, uint64_t n, uint64_t& delivered, ErrorHandler& error) override;

    bool is_ready() const { return ready; }

private:
    bool fail(ErrorHandler& error, const char* message);

    static constexpr uint64_t chunk_size = 16384;
    static constexpr uint64_t inflate_ahead = 65536;

    InputStream* source;
    z_stream inflater{};
    uint8_t input_buffer[chunk_size];
    uint64_t compressed_left;
    uint64_t declared_size;
    uint64_t produced = 0;
    std::string source_name;
    uint64_t cblock_position;
    bool ready = false;
    bool ended = false;
    bool failed = false;
};

}  // namespace ostra::layout
