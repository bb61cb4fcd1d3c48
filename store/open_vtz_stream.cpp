/*
 * Picks the reader class for a vtz file from the 16-bit format version at bytes 8 and 9, read
 * through a separate probe stream. The probe is closed once the chosen stream has been built.
 */
#include "store/open_vtz_stream.hpp"

#include <array>
#include <cstdint>
#include <fstream>

#include "core/codec/fixed_width.hpp"
#include "store/legacy/vtz6_stream.hpp"

namespace ostra {

std::shared_ptr<AbstractVtzStream> open_vtz_stream(const std::string& path, ErrorHandler& error) {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        error.set_error("Unable to open '" + path + "'.");
        return nullptr;
    }
    // A file shorter than the version field reads as version 0, which the legacy stream refuses.
    std::array<unsigned char, 10> start{};
    probe.read(reinterpret_cast<char*>(start.data()), start.size());
    // load_u16 reads the two bytes at offset 8.
    uint16_t version = load_u16(start.data() + 8);
    std::shared_ptr<AbstractVtzStream> stream;
    // Example: version 7 gives a VtzStream, and versions 0 to 6 give the legacy Vtz6Stream. Each
    // constructor records its own failures in `error`, and a stream is returned either way.
    if (version > 6)
        stream = std::make_shared<VtzStream>(path, AbstractVtzStream::read_mode, error);
    else
        stream = std::make_shared<Vtz6Stream>(path, AbstractVtzStream::read_mode, error);
    probe.close();
    return stream;
}

}  // namespace ostra
