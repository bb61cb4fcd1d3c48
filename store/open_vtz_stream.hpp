#pragma once

#include <memory>
#include <string>

#include "core/codec/vtz_stream.hpp"

namespace ostra {

// Opens a file for reading with the stream class its format version asks for (bytes 8 and 9 of
// the header): a VtzStream above version 6, else the legacy Vtz6Stream
// (store/legacy/vtz6_stream.hpp). An empty pointer (with "Unable to open '<path>'." recorded) when
// the file cannot be opened. The caller discards the stream when `error` holds an error; the two
// classes are told apart by dynamic_cast (a legacy stream whose header is too short to read still
// shows version 7).
std::shared_ptr<AbstractVtzStream> open_vtz_stream(const std::string& path, ErrorHandler& error);

}  // namespace ostra
