#pragma once

#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "layout/event_sink.hpp"
#include "layout/stream.hpp"

#include <memory>
#include <string>

namespace ostra::layout {

// Reads the first GDSII library of the stream into events on the sink: set_units, then per
// structure begin_cell and its polygon, path, label and reference events. Coordinates stay in the
// file's database units. path is used only in messages. library_properties receives an empty
// Properties once UNITS was read. Warnings go to the sink (the caller reports them); on failure the
// handler holds the error, and events already sent stay sent.
bool read_gdsii(InputStream& stream, const std::string& path,
                std::shared_ptr<Properties>& library_properties, detail::EventSink& sink,
                ErrorHandler& error);

// True when the database unit (scale in coordinate units per database unit) is within 2^-52
// (relative) of a positive multiple of the grid.
bool gdsii_unit_fits_grid(const ExactRational& scale, int64_t grid);

}  // namespace ostra::layout
