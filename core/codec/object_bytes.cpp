/*
 * Runs a caller's writer on a write-mode VtzStream over an in-memory stringstream, closes that
 * stream and returns the bytes it wrote.
 */
#include "core/codec/object_bytes.hpp"

#include <sstream>

namespace ostra::detail {

std::string stream_bytes(bool with_properties, bool with_tables, ErrorHandler& error,
                         void (*write)(VtzStream& stream, const void* object, ErrorHandler& error),
                         const void* object) {
    auto memory =
        std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    {
        VtzStream stream(memory, VtzStream::write_mode, error);
        stream.with_properties = with_properties;
        stream.with_tables = with_tables;
        write(stream, object, error);
        stream.close(error);
    }
    // Taken once the stream's block has ended; the rvalue str() moves the buffer out instead of
    // copying it.
    return std::move(*memory).str();
}

}  // namespace ostra::detail
