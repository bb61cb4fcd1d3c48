#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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

    // Compresses the body; data() and size() give the result until the next call. An interrupt
    // is noticed between pieces of a few MiB. False with the error ("Unable to initialize OASIS
    // CBLOCK compression", "Unable to compress OASIS CBLOCK" or the interrupt's).
    bool compress(const uint8_t* body, uint64_t size, ErrorHandler& error);
    const uint8_t* data() const { return output.data(); }
    uint64_t size() const { return produced; }

  private:
    int level;
    std::unique_ptr<z_stream_s> stream;
    bool ready = false;
    // Grows to the largest compressed size yet and is kept, so that it is cleared only as it grows.
    std::vector<uint8_t> output;
    uint64_t produced = 0;
};

}  // namespace ostra::layout
