#pragma once

#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "layout/event_sink.hpp"
#include "layout/stream.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace ostra::layout {

enum class LayoutFormat : uint32_t { unknown = 0, gdsii = 1, oasis = 2 };

// Recognises GDSII or OASIS from the first 13 bytes without consuming them (the chosen reader
// still receives the file from its first byte). Refuses gzip data, truncated OASIS magic and
// anything else with a "layout format" error at the stream position.
bool detect_layout_format(InputStream& stream, LayoutFormat& format, ErrorHandler& error);

// Streams a layout file into a receiver the caller owns; the caller completes the receiver (finish
// for GDSII) and reports its warnings. True when the reader finished and the handler holds no error.
bool read_layout_file(const std::string& path, detail::EventSink& sink,
                      std::shared_ptr<Properties>& library_properties, ErrorHandler& error);

}  // namespace ostra::layout
