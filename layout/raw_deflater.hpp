#pragma once

#include <cstdint>
#include <memory>

#include "core/error_handler.hpp"

struct z_stream_s;

namespace ostra::layout {

// Raw DEFLATE (no zlib header or trailer) of one body after another at one level. The compressor
// state is made at the first body and reset for each next one, which gives the bytes of a fresh
// compressor without allocating and clearing its tables again.
class RawDeflater {
  public:
    explicit RawDeflater(int level);
    ~RawDeflater();
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    // Compresses the body; data() and size() give the result until the next body. An interrupt
    // is noticed between pieces of a few MiB. False with the error ("Unable to initialize OASIS
    // CBLOCK compression", "Unable to compress OASIS CBLOCK" or the interrupt's).
    bool compress(const uint8_t* body, uint64_t size, ErrorHandler& error) {
        return begin(error) && add(body, size, true, error);
    }
    // The same in parts: begin, then add each part in turn, the last one with finish set. The
    // bytes are those of the whole body compressed at once.
    bool begin(ErrorHandler& error);
    bool add(const uint8_t* part, uint64_t size, bool finish, ErrorHandler& error);
    const uint8_t* data() const { return output.get(); }
    uint64_t size() const { return produced; }

  private:
    // Makes room for at least n bytes, keeping the bytes produced so far.
    void reserve(uint64_t n);

    int level;
    std::unique_ptr<z_stream_s> stream;
    bool ready = false;
    // Room for the longest compressed size yet, kept from body to body. Never cleared: only the
    // bytes the compressor writes are touched, however much room the bound asked for.
    std::unique_ptr<uint8_t[]> output;
    uint64_t room = 0;
    uint64_t produced = 0;
};

}  // namespace ostra::layout
