#pragma once

#include <cstdint>
#include <vector>

#include "core/vector.hpp"
#include "geometry/detail/circle_fit.hpp"

namespace ostra::layout {

// True when the outline of a full circle of this centre and radius, sampled with one vertex per
// ring vertex as a loaded circle is (and snapped to the current grid), is the ring read from one
// of its vertices in either direction. Needs a positive radius with centre ± radius in signed 64
// bits. Database units.
bool circle_outline_is_ring(const std::vector<Vector2i>& ring, const Vector2i& center,
                            int64_t radius);

// Recognises circles among the polygon rings of a layout being loaded. A ring is a circle when
// fit_circle accepts it and a circle of the fitted centre and radius, or of both rounded to the
// grid, has the ring as its outline (circle_outline_is_ring), so that writing the layout back
// moves no vertex. Layouts hold many circles of a few sizes: the fit and the tests of a ring that
// is a translated copy of a recent one are reused, and only what depends on where the ring lies
// is decided again, with the answers of the full steps. Reads the current grid and tolerance.
class CircleRecognizer {
public:
    CircleRecognizer();

    // The ring's vertices on the grid, none repeated (consecutively or last as first). True with
    // the circle's centre and radius (database units); false leaves them unspecified.
    bool recognise(const std::vector<Vector2i>& ring, Vector2i& center, int64_t& radius);

private:
    // A recent ring shape: its vertices less the first one, its fit, and the answers of the
    // tests for the last radius and centre (relative to the first vertex) it was placed at.
    struct Shape {
        bool filled = false;
        bool recent = false;  // the latest used of its pair of places
        uint64_t hash = 0;
        int64_t tolerance = 0;
        int64_t grid = 0;
        std::vector<Vector2i> relative;
        bool too_few_vertices = false;
        ostra::detail::RingFit fit;
        bool tested = false;
        int64_t radius = 0;
        Vector2i center{0, 0};
        bool tests_hold = false;
        int8_t fitted_outline = -1;  // unknown, or whether the fitted circle's outline is the ring
        Vector2i grid_center{0, 0};  // the same for the circle rounded to the grid
        int64_t grid_radius = 0;
        int8_t grid_outline = -1;
    };

    bool recognise_directly(const std::vector<Vector2i>& ring, Vector2i& center,
                            int64_t& radius);
    bool outline_of_shape(const std::vector<Vector2i>& ring, Shape& shape, int64_t grid,
                          Vector2i& center, int64_t& radius);

    std::vector<Shape> shapes;
};

}  // namespace ostra::layout
