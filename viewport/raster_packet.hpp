#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/packet.hpp"

namespace ostra {

// The largest raster tile (content) and canvas (viewport) sides, in pixels.
inline constexpr uint64_t raster_max_content_size = 512;
inline constexpr uint64_t raster_max_viewport_size = 16384;

// Whether a tile of content_width × content_height pixels at pixel (viewport_pixel_x,
// viewport_pixel_y) lies inside a viewport_width × viewport_height canvas, every side at least 1
// and within the limits above.
bool raster_dimensions_valid(uint64_t content_width, uint64_t content_height,
                             uint64_t viewport_width, uint64_t viewport_height,
                             uint64_t viewport_pixel_x, uint64_t viewport_pixel_y);

// The message refusing sizes that raster_dimensions_valid rejects, with the supported range.
std::string raster_dimensions_message();

// One tile of the viewer's canvas as a packet of kind 3 with one section (id 11): an 80-byte
// header and, when its status is 1, the premultiplied RGBA rows of the tile plus a one-pixel
// border, bottom row first. Limits reached while drawing give a header-only section whose status
// carries their bits (4, 8, 16, 32); 3 means nothing is visible. Empty with an error in `error`
// when the request is refused.
PacketBuffer encode_raster_packet(const ViewportScene& scene, uint64_t generation,
                                  uint64_t content_width, uint64_t content_height,
                                  uint64_t viewport_width, uint64_t viewport_height, double x0,
                                  double y0, double x1, double y1, double effective_dpr,
                                  uint64_t viewport_pixel_x, uint64_t viewport_pixel_y,
                                  uint32_t display_mode, uint64_t max_depth,
                                  const std::vector<uint64_t>& hidden_layers,
                                  const std::vector<uint64_t>& hidden_cells,
                                  const std::vector<std::vector<uint64_t>>& hidden_references,
                                  ErrorHandler& error);

}  // namespace ostra
