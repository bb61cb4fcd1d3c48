/*
 * Turns the records that fill a cell — cell starts, placements, text and geometry — into sink
 * events. Each parser reads an info byte, updates the modal variables whose bits are set, and
 * requires with require_modal the ones it uses. It then computes coordinates in 128-bit arithmetic
 * narrowed by to_int64_coordinate and reads any repetition last. Instead of sending at once, each
 * installs a pending target, a closure or a polygon via install_polygon_target, so PROPERTY
 * records that follow are attached before the event is sent. Lower-reader failures go through
 * report_handler_error and shape rule violations through report_record_error.
 */
#include "layout/oasis_reader.hpp"

#include "layout/oasis_integer.hpp"
#include "layout/oasis_point_list.hpp"
#include "layout/oasis_real.hpp"

#include <algorithm>
#include <cmath>

namespace ostra::layout {

namespace {

// Bounds each point list, and also PATH points multiplied by repetition instances.
constexpr uint64_t max_points = uint64_t(1) << 24;
// A half-width below 2^62 keeps 2 × half-width within int64.
constexpr uint64_t two_to_62 = uint64_t(1) << 62;
// Values that are doubled or cast to int64 must stay below 2^63.
constexpr uint64_t two_to_63 = uint64_t(1) << 63;

// Instances in a repetition: the displacement count for a list, else columns × rows in 64 bits; a
// 3 × 4 grid gives 12.
uint64_t instance_count(const LayoutRepetition& repetition) {
    if (repetition.kind == LayoutRepetition::displacement_list)
        return repetition.displacements.size();
    return uint64_t(repetition.columns) * repetition.rows;
}

}  // namespace

// in_cell is set by CELL and cleared by name records and END.
bool OasReader::require_cell(const OasRecordContext& context, const char* record_name) {
    if (in_cell) return true;
    return report_record_error(context, std::string(record_name) + " appears outside a cell");
}

// Bit 0x01 reads the layer and 0x02 the datatype into modal state for later records that omit
// them; a failed read leaves the defined flag unchanged.
bool OasReader::read_layer_fields(InputStream& stream, uint8_t info) {
    if ((info & 0x01) && !read_uint32(stream, modal.layer, "OASIS geometry layer")) return false;
    if (info & 0x01) modal.layer_defined = true;
    if ((info & 0x02) && !read_uint32(stream, modal.datatype, "OASIS geometry datatype"))
        return false;
    if (info & 0x02) modal.datatype_defined = true;
    return true;
}

// Adds (x, y) to each point in 128 bits, so a sum outside int64 fails instead of wrapping; a point
// at INT64_MAX shifted by 1 fails.
bool OasReader::translate_point_list(const std::vector<LayoutPoint>& points, int64_t x,
                                     int64_t y, std::vector<LayoutPoint>& destination) {
    destination.clear();
    destination.reserve(points.size());
    for (const LayoutPoint& point : points) {
        int64_t px = 0, py = 0;
        if (!to_int64_coordinate(__int128(point.x()) + x, px, "OASIS translated x coordinate") ||
            !to_int64_coordinate(__int128(point.y()) + y, py, "OASIS translated y coordinate"))
            return false;
        destination.push_back(LayoutPoint{px, py});
    }
    return true;
}

// ID 13 names the cell by reference number, which may come before its CELLNAME, through
// synthesize_oasis_name; ID 14 gives the name inline. Modal state is reset for each cell.
bool OasReader::parse_cell(InputStream& stream, const OasRecordContext& context) {
    if (!deliver_pending_properties()) return false;
    modal.reset(true);
    std::string name;
    if (context.record_id == 13) {
        uint64_t number = 0;
        if (!read_unsigned(stream, number, "OASIS CELL reference"))
            return report_handler_error(context);
        name = synthesize_oasis_name(cellname_table, number);
    } else if (!read_name_string(stream, 'n', name, "OASIS CELL name")) {
        return report_handler_error(context);
    }
    current_cell = sink->begin_cell(name);
    if (errors->level >= 2) return report_handler_error(context);
    size_t index = cell_records.size();
    cell_records.push_back({current_cell, name, nullptr, record_ordinal++});
    in_cell = true;
    // An index is captured instead of a pointer because later push_back calls may reallocate
    // cell_records before the properties arrive.
    return install_property_target(context, [this, index](std::shared_ptr<Properties> properties) {
        cell_records[index].properties = std::move(properties);
        return true;
    });
}

// Info bits: 0x80 cell given, 0x40 given by reference, 0x20/0x10 x/y present, 0x08 repetition,
// 0x01 x-reflection. In ID 17, bits 0x06 give quarter turns; in ID 18, 0x04 and 0x02 introduce a
// real magnification and angle.
bool OasReader::parse_placement(InputStream& stream, const OasRecordContext& context) {
    if (!require_cell(context, "PLACEMENT")) return false;
    uint8_t info = 0;
    auto fail = [&] { return report_handler_error(context); };
    if (!read_info_byte(stream, info)) return fail();
    if (info & 0x80) {
        std::string name;
        if (info & 0x40) {
            uint64_t number = 0;
            if (!read_unsigned(stream, number, "OASIS placement cell reference")) return fail();
            name = synthesize_oasis_name(cellname_table, number);
        } else if (!read_name_string(stream, 'n', name, "OASIS placement cell name")) {
            return fail();
        }
        modal.placement_cell = std::move(name);
        modal.placement_cell_defined = true;
    } else if (!require_modal(modal.placement_cell_defined, "placement-cell")) {
        return fail();
    }
    double rotation = 0.0;
    double magnification = 1.0;
    if (context.record_id == 17) {
        // info 0x04 gives bits 1–2 = 2, so 180 degrees.
        rotation = ((info >> 1) & 0x03) * 90.0;
    } else {
        if (info & 0x04) {
            ExactRational value;
            if (!read_oasis_real(stream, value, *errors)) return fail();
            magnification = rational_to_double(value);
            // The sign is tested on the exact numerator, since the double may round; a zero or
            // negative magnification fails.
            if (value.numerator <= 0 || !std::isfinite(magnification))
                return report_record_error(context,
                                           "placement magnification must be positive and finite");
        }
        if (info & 0x02) {
            ExactRational value;
            if (!read_oasis_real(stream, value, *errors)) return fail();
            rotation = rational_to_double(value);
            if (!std::isfinite(rotation))
                return report_record_error(context, "placement angle must be finite");
        }
    }
    // Absent x or y keep the previous placement's value, following the xy mode.
    if (!read_xy(stream, info, 0x20, 0x10, modal.placement_x, modal.placement_y)) return fail();
    LayoutRepetition repetition;
    if ((info & 0x08) && !read_repetition(stream, repetition)) return fail();
    ReferenceEvent event;
    event.cell = current_cell;
    event.target = modal.placement_cell;
    event.origin = LayoutPoint{modal.placement_x, modal.placement_y};
    event.repetition = std::move(repetition);
    event.rotation = rotation;
    event.magnification = magnification;
    event.x_reflection = info & 0x01;
    event.source = ReferenceEvent::oasis_placement;
    event.position = context.position;
    return install_property_target(
        context, [this, event = std::move(event)](std::shared_ptr<Properties> properties) mutable {
            event.properties = std::move(properties);
            return sink->reference(event);
        });
}

// Info bits: 0x40 string present, 0x20 by reference, 0x01 textlayer, 0x02 texttype, 0x10/0x08 x/y,
// 0x04 repetition; 0x80 is reserved and rejected.
bool OasReader::parse_text(InputStream& stream, const OasRecordContext& context) {
    if (!require_cell(context, "TEXT")) return false;
    uint8_t info = 0;
    auto fail = [&] { return report_handler_error(context); };
    if (!read_info_byte(stream, info)) return fail();
    if (info & 0x80) return report_record_error(context, "TEXT has a reserved info bit set");
    if (info & 0x40) {
        std::string text;
        if (info & 0x20) {
            uint64_t number = 0;
            if (!read_unsigned(stream, number, "OASIS TEXTSTRING reference")) return fail();
            text = synthesize_oasis_name(textstring_table, number);
        } else if (!read_name_string(stream, 'a', text, "OASIS text string")) {
            return fail();
        }
        modal.text_string = std::move(text);
        modal.text_string_defined = true;
    } else if (!require_modal(modal.text_string_defined, "text-string")) {
        return fail();
    }
    if (info & 0x01) {
        if (!read_uint32(stream, modal.textlayer, "OASIS text layer")) return fail();
        modal.textlayer_defined = true;
    }
    if (info & 0x02) {
        if (!read_uint32(stream, modal.texttype, "OASIS text type")) return fail();
        modal.texttype_defined = true;
    }
    if (!require_modal(modal.textlayer_defined, "textlayer") ||
        !require_modal(modal.texttype_defined, "texttype"))
        return fail();
    if (!read_xy(stream, info, 0x10, 0x08, modal.text_x, modal.text_y)) return fail();
    LayoutRepetition repetition;
    if ((info & 0x04) && !read_repetition(stream, repetition)) return fail();
    // Text uses its own modal layer, type and position, separate from geometry records.
    Layer layer{modal.textlayer, modal.texttype};
    uint64_t cell = current_cell;
    uint64_t position = context.position;
    LayoutPoint origin{modal.text_x, modal.text_y};
    return install_property_target(
        context, [this, cell, layer, origin, text = modal.text_string,
                  repetition = std::move(repetition),
                  position](std::shared_ptr<Properties> properties) {
            std::vector<LayoutPoint> points{origin};
            return sink->label(cell, layer, points, text, 8, 0.0, 1.0, false, repetition,
                               properties, position);
        });
}

// With bit 0x80 the rectangle is square and the height comes from the width, so an explicit height
// (0x20) is an error. Corners run from (x, y): x=10, y=20, w=5, h=3 gives (10,20), (15,20),
// (15,23), (10,23).
bool OasReader::parse_rectangle(InputStream& stream, const OasRecordContext& context) {
    if (!require_cell(context, "RECTANGLE")) return false;
    uint8_t info = 0;
    auto fail = [&] { return report_handler_error(context); };
    if (!read_info_byte(stream, info)) return fail();
    bool square = info & 0x80;
    if (square && (info & 0x20))
        return report_record_error(context, "square RECTANGLE explicitly supplies a height");
    if (!read_layer_fields(stream, info)) return fail();
    if (info & 0x40) {
        if (!read_unsigned(stream, modal.geometry_w, "OASIS rectangle width")) return fail();
        modal.geometry_w_defined = true;
    }
    if (square) {
        if (!require_modal(modal.geometry_w_defined, "geometry-w")) return fail();
        modal.geometry_h = modal.geometry_w;
        modal.geometry_h_defined = true;
    } else if (info & 0x20) {
        if (!read_unsigned(stream, modal.geometry_h, "OASIS rectangle height")) return fail();
        modal.geometry_h_defined = true;
    }
    if (!require_modal(modal.layer_defined, "layer") ||
        !require_modal(modal.datatype_defined, "datatype") ||
        !require_modal(modal.geometry_w_defined, "geometry-w") ||
        !require_modal(modal.geometry_h_defined, "geometry-h"))
        return fail();
    if (!read_xy(stream, info, 0x10, 0x08, modal.geometry_x, modal.geometry_y)) return fail();
    int64_t w = 0, h = 0, right = 0, top = 0;
    int64_t x = modal.geometry_x, y = modal.geometry_y;
    // Width and height are unsigned in modal state; each, and both far edges, must fit in int64.
    if (!to_int64_coordinate(__int128(modal.geometry_w), w, "OASIS rectangle width") ||
        !to_int64_coordinate(__int128(modal.geometry_h), h, "OASIS rectangle height") ||
        !to_int64_coordinate(__int128(x) + w, right, "OASIS rectangle x") ||
        !to_int64_coordinate(__int128(y) + h, top, "OASIS rectangle y"))
        return fail();
    LayoutRepetition repetition;
    if ((info & 0x04) && !read_repetition(stream, repetition)) return fail();
    std::vector<LayoutPoint> corners{{x, y}, {right, y}, {right, top}, {x, top}};
    // true marks the polygon as a box.
    return install_polygon_target(context, true, std::move(corners), std::move(repetition));
}

// Bits 0xC0 are reserved. With 0x20, a new point list is read relative to (0, 0); its points are
// shifted by the modal position below.
bool OasReader::parse_polygon(InputStream& stream, const OasRecordContext& context) {
    if (!require_cell(context, "POLYGON")) return false;
    uint8_t info = 0;
    auto fail = [&] { return report_handler_error(context); };
    if (!read_info_byte(stream, info)) return fail();
    if (info & 0xC0) return report_record_error(context, "POLYGON has reserved info bits set");
    if (!read_layer_fields(stream, info)) return fail();
    if (info & 0x20) {
        if (!read_oasis_point_list(stream, 0, 0, true, modal.polygon_point_list, *errors,
                                   max_points)) {
            // Marked undefined so later records cannot reuse a list whose read failed.
            modal.polygon_point_list_defined = false;
            return fail();
        }
        modal.polygon_point_list_defined = true;
    }
    if (!require_modal(modal.layer_defined, "layer") ||
        !require_modal(modal.datatype_defined, "datatype") ||
        !require_modal(modal.polygon_point_list_defined, "polygon-point-list"))
        return fail();
    if (!read_xy(stream, info, 0x10, 0x08, modal.geometry_x, modal.geometry_y)) return fail();
    std::vector<LayoutPoint> vertices;
    if (!translate_point_list(modal.polygon_point_list, modal.geometry_x, modal.geometry_y,
                              vertices))
        return fail();
    LayoutRepetition repetition;
    if ((info & 0x04) && !read_repetition(stream, repetition)) return fail();
    return install_polygon_target(context, false, std::move(vertices), std::move(repetition));
}

// Info bits: 0x40 half-width, 0x80 extension scheme, 0x20 point list, plus the shared layer,
// position and repetition bits.
bool OasReader::parse_path(InputStream& stream, const OasRecordContext& context) {
    if (!require_cell(context, "PATH")) return false;
    uint8_t info = 0;
    auto fail = [&] { return report_handler_error(context); };
    if (!read_info_byte(stream, info)) return fail();
    if (!read_layer_fields(stream, info)) return fail();
    if (info & 0x40) {
        if (!read_unsigned(stream, modal.path_halfwidth, "OASIS path half-width")) return fail();
        modal.path_halfwidth_defined = true;
    }
    if (!require_modal(modal.path_halfwidth_defined, "path-halfwidth")) return fail();
    if (info & 0x80) {
        uint64_t scheme = 0;
        if (!read_unsigned(stream, scheme, "OASIS path extension scheme")) return fail();
        if (scheme > 15)
            return report_record_error(context, "PATH extension scheme has reserved bits set");
        for (int end = 0; end < 2; ++end) {
            // Bits 3–2 are the start rule and bits 1–0 the end rule: 0 reuses the modal value, 1
            // gives zero, 2 gives the half-width, 3 reads a signed value. Scheme 9 (binary 1001)
            // means start = half-width, end = zero.
            uint64_t rule = end == 0 ? (scheme >> 2) & 3 : scheme & 3;
            bool& defined =
                end == 0 ? modal.path_start_extension_defined : modal.path_end_extension_defined;
            int64_t& extension =
                end == 0 ? modal.path_start_extension : modal.path_end_extension;
            if (rule == 0) {
                if (!require_modal(defined, end == 0 ? "path-start-extension"
                                                     : "path-end-extension"))
                    return fail();
            } else if (rule == 1) {
                extension = 0;
            } else if (rule == 2) {
                // The half-width becomes a signed extension, so it must be below 2^63.
                if (modal.path_halfwidth >= two_to_63)
                    return report_record_error(context,
                                               "PATH half-width exceeds the supported range");
                extension = static_cast<int64_t>(modal.path_halfwidth);
            } else if (!read_signed(stream, extension, end == 0 ? "OASIS path start extension"
                                                                : "OASIS path end extension")) {
                return fail();
            }
            defined = true;
        }
    } else if (!require_modal(modal.path_start_extension_defined, "path-start-extension") ||
               !require_modal(modal.path_end_extension_defined, "path-end-extension")) {
        return fail();
    }
    if (info & 0x20) {
        if (!read_oasis_point_list(stream, 0, 0, false, modal.path_point_list, *errors,
                                   max_points)) {
            modal.path_point_list_defined = false;
            return fail();
        }
        modal.path_point_list_defined = true;
    }
    if (!require_modal(modal.layer_defined, "layer") ||
        !require_modal(modal.datatype_defined, "datatype") ||
        !require_modal(modal.path_point_list_defined, "path-point-list"))
        return fail();
    if (!read_xy(stream, info, 0x10, 0x08, modal.geometry_x, modal.geometry_y)) return fail();
    std::vector<LayoutPoint> vertices;
    if (!translate_point_list(modal.path_point_list, modal.geometry_x, modal.geometry_y,
                              vertices))
        return fail();
    LayoutRepetition repetition;
    if ((info & 0x04) && !read_repetition(stream, repetition)) return fail();
    uint64_t count = modal.path_point_list.size();
    // Dividing instead of multiplying avoids overflow: 1000 points with 20000 instances fails,
    // since 20000 > 16777216 / 1000 = 16777.
    if (count > max_points || (count > 0 && instance_count(repetition) > max_points / count))
        return report_record_error(context,
                                   "expanded PATH point count exceeds the configured bound");
    uint64_t half = modal.path_halfwidth;
    if (half >= two_to_62)
        return report_record_error(context, "PATH width exceeds the supported range");
    // The half-width bound above keeps this doubling within int64.
    int64_t width = static_cast<int64_t>(2 * half);
    int64_t start = modal.path_start_extension, end = modal.path_end_extension;
    // Type 0 when both extensions are zero, 2 when both equal the half-width, otherwise 4 with the
    // start and end passed explicitly.
    int32_t path_type = 4;
    if (start == 0 && end == 0)
        path_type = 0;
    else if (start == int64_t(half) && end == int64_t(half))
        path_type = 2;
    Layer layer{modal.layer, modal.datatype};
    uint64_t cell = current_cell;
    uint64_t position = context.position;
    return install_property_target(
        context, [this, cell, layer, vertices = std::move(vertices), width, path_type, start,
                  end, repetition = std::move(repetition),
                  position](std::shared_ptr<Properties> properties) mutable {
            return sink->path(cell, layer, vertices, width, true, path_type, {start, end},
                              repetition, properties, position);
        });
}

// ID 23 reads both deltas a and b, 24 only a and 25 only b; a missing delta stays 0. Bit 0x80
// makes the trapezoid vertical, with the deltas moving y instead of x.
bool OasReader::parse_trapezoid(InputStream& stream, const OasRecordContext& context) {
    if (!require_cell(context, "TRAPEZOID")) return false;
    uint8_t info = 0;
    auto fail = [&] { return report_handler_error(context); };
    if (!read_info_byte(stream, info)) return fail();
    if (!read_layer_fields(stream, info)) return fail();
    if (info & 0x40) {
        if (!read_unsigned(stream, modal.geometry_w, "OASIS trapezoid width")) return fail();
        modal.geometry_w_defined = true;
    }
    if (info & 0x20) {
        if (!read_unsigned(stream, modal.geometry_h, "OASIS trapezoid height")) return fail();
        modal.geometry_h_defined = true;
    }
    if (!require_modal(modal.layer_defined, "layer") ||
        !require_modal(modal.datatype_defined, "datatype") ||
        !require_modal(modal.geometry_w_defined, "geometry-w") ||
        !require_modal(modal.geometry_h_defined, "geometry-h"))
        return fail();
    int64_t a = 0, b = 0;
    uint64_t id = context.record_id;
    if ((id == 23 || id == 24) && !read_oasis_1delta(stream, a, *errors)) return fail();
    if ((id == 23 || id == 25) && !read_oasis_1delta(stream, b, *errors)) return fail();
    if (!read_xy(stream, info, 0x10, 0x08, modal.geometry_x, modal.geometry_y)) return fail();
    int64_t w = 0, h = 0;
    if (!to_int64_coordinate(__int128(modal.geometry_w), w, "OASIS trapezoid width") ||
        !to_int64_coordinate(__int128(modal.geometry_h), h, "OASIS trapezoid height"))
        return fail();
    const __int128 x = modal.geometry_x, y = modal.geometry_y;
    const __int128 A = a, B = b;
    // pos and neg split a delta by sign. With x=0, w=10, h=5, A=3, B=0 (horizontal), the vertices
    // are (0,0), (10,0), (10,5), (3,5).
    auto pos = [](__int128 v) { return v > 0 ? v : __int128(0); };
    auto neg = [](__int128 v) { return v < 0 ? v : __int128(0); };
    __int128 vx[4], vy[4];
    bool fits = true;
    if (!(info & 0x80)) {
        vx[0] = x + pos(-A); vy[0] = y;
        vx[1] = x + w - pos(B); vy[1] = y;
        vx[2] = x + w + neg(B); vy[2] = y + h;
        vx[3] = x + pos(A); vy[3] = y + h;
        // Every vertex must stay inside the box and opposite edges must not cross. With w=10, A=6,
        // B=-6, the top edge runs from 6 to 4, which fails.
        for (__int128 v : vx) fits = fits && v >= x && v <= x + w;
        fits = fits && vx[3] <= vx[2] && vx[0] <= vx[1];
    } else {
        vx[0] = x; vy[0] = y + pos(A);
        vx[1] = x + w; vy[1] = y + pos(-A);
        vx[2] = x + w; vy[2] = y + h - pos(B);
        vx[3] = x; vy[3] = y + h + neg(B);
        for (__int128 v : vy) fits = fits && v >= y && v <= y + h;
        fits = fits && vy[0] <= vy[3] && vy[1] <= vy[2];
    }
    if (!fits)
        return report_record_error(context, "TRAPEZOID deltas do not fit within its bounding box");
    std::vector<LayoutPoint> vertices(4);
    for (int i = 0; i < 4; ++i) {
        int64_t px = 0, py = 0;
        if (!to_int64_coordinate(vx[i], px, "OASIS trapezoid x") ||
            !to_int64_coordinate(vy[i], py, "OASIS trapezoid y"))
            return fail();
        vertices[i] = LayoutPoint{px, py};
    }
    LayoutRepetition repetition;
    if ((info & 0x04) && !read_repetition(stream, repetition)) return fail();
    return install_polygon_target(context, false, std::move(vertices), std::move(repetition));
}

bool OasReader::parse_ctrapezoid(InputStream& stream, const OasRecordContext& context) {
    if (!require_cell(context, "CTRAPEZOID")) return false;
    uint8_t info = 0;
    auto fail = [&] { return report_handler_error(context); };
    if (!read_info_byte(stream, info)) return fail();
    if (!read_layer_fields(stream, info)) return fail();
    // Bit 0x80 reads a new type 0..25 into modal state; the type then decides which sizes are
    // given and which are derived.
    if (info & 0x80) {
        uint64_t type = 0;
        if (!read_unsigned(stream, type, "OASIS CTRAPEZOID type")) return fail();
        if (type > 25) return report_record_error(context, "CTRAPEZOID type exceeds 25");
        modal.ctrapezoid_type = type;
        modal.ctrapezoid_type_defined = true;
    }
    if (!require_modal(modal.ctrapezoid_type_defined, "ctrapezoid-type")) return fail();
    const uint64_t t = modal.ctrapezoid_type;
    // Types 16–19, 22, 23 and 25 derive the height from the width, so an explicit height is
    // rejected; types 20 and 21 derive the width from the height.
    bool square_like = (t >= 16 && t <= 19) || t == 22 || t == 23 || t == 25;
    if (square_like && (info & 0x20))
        return report_record_error(context, "CTRAPEZOID type forbids an explicit height");
    if ((t == 20 || t == 21) && (info & 0x40))
        return report_record_error(context, "CTRAPEZOID type forbids an explicit width");
    if (info & 0x40) {
        if (!read_unsigned(stream, modal.geometry_w, "OASIS CTRAPEZOID width")) return fail();
        modal.geometry_w_defined = true;
    }
    if (info & 0x20) {
        if (!read_unsigned(stream, modal.geometry_h, "OASIS CTRAPEZOID height")) return fail();
        modal.geometry_h_defined = true;
    }
    if (!require_modal(modal.layer_defined, "layer") ||
        !require_modal(modal.datatype_defined, "datatype"))
        return fail();
    // Types 20–21 set w = 2h, types 16–19 and 25 set h = w, types 22–23 set h = 2w, and the rest
    // need both. Derived sizes are written back to modal state for later records.
    if (t == 20 || t == 21) {
        if (!require_modal(modal.geometry_h_defined, "geometry-h")) return fail();
        if (modal.geometry_h >= two_to_63)
            return report_record_error(context, "CTRAPEZOID derived width overflows");
        modal.geometry_w = 2 * modal.geometry_h;
        modal.geometry_w_defined = true;
    } else if ((t >= 16 && t <= 19) || t == 25) {
        if (!require_modal(modal.geometry_w_defined, "geometry-w")) return fail();
        modal.geometry_h = modal.geometry_w;
        modal.geometry_h_defined = true;
    } else if (t == 22 || t == 23) {
        if (!require_modal(modal.geometry_w_defined, "geometry-w")) return fail();
        if (modal.geometry_w >= two_to_63)
            return report_record_error(context, "CTRAPEZOID derived height overflows");
        modal.geometry_h = 2 * modal.geometry_w;
        modal.geometry_h_defined = true;
    } else if (!require_modal(modal.geometry_w_defined, "geometry-w") ||
               !require_modal(modal.geometry_h_defined, "geometry-h")) {
        return fail();
    }
    const uint64_t uw = modal.geometry_w, uh = modal.geometry_h;
    // Each type's shape needs room for its slanted edges; for example, type 4 with h=3 needs w of
    // at least 6.
    if ((t <= 3 || t == 6 || t == 7) && uw < uh)
        return report_record_error(context, "CTRAPEZOID width is smaller than its height");
    if ((t == 4 || t == 5) && (uh >= two_to_63 || uw < 2 * uh))
        return report_record_error(context, "CTRAPEZOID width is smaller than twice its height");
    if (((t >= 8 && t <= 11) || t == 14 || t == 15) && uh < uw)
        return report_record_error(context, "CTRAPEZOID height is smaller than its width");
    if ((t == 12 || t == 13) && (uw >= two_to_63 || uh < 2 * uw))
        return report_record_error(context, "CTRAPEZOID height is smaller than twice its width");
    if (!read_xy(stream, info, 0x10, 0x08, modal.geometry_x, modal.geometry_y)) return fail();
    int64_t w64 = 0, h64 = 0;
    if (!to_int64_coordinate(__int128(uw), w64, "OASIS CTRAPEZOID width") ||
        !to_int64_coordinate(__int128(uh), h64, "OASIS CTRAPEZOID height"))
        return fail();
    const __int128 w = w64, h = h64;
    struct Offset {
        __int128 x, y;
    };
    std::vector<Offset> offsets;
    // Offsets from the modal position. Type 0 with w=10, h=4 gives (0,0), (10,0), (6,4), (0,4);
    // types 16–23 give three-point triangles.
    switch (t) {
        case 0: offsets = {{0, 0}, {w, 0}, {w - h, h}, {0, h}}; break;
        case 1: offsets = {{0, 0}, {w - h, 0}, {w, h}, {0, h}}; break;
        case 2: offsets = {{0, 0}, {w, 0}, {w, h}, {h, h}}; break;
        case 3: offsets = {{h, 0}, {w, 0}, {w, h}, {0, h}}; break;
        case 4: offsets = {{0, 0}, {w, 0}, {w - h, h}, {h, h}}; break;
        case 5: offsets = {{h, 0}, {w - h, 0}, {w, h}, {0, h}}; break;
        case 6: offsets = {{0, 0}, {w - h, 0}, {w, h}, {h, h}}; break;
        case 7: offsets = {{h, 0}, {w, 0}, {w - h, h}, {0, h}}; break;
        case 8: offsets = {{0, 0}, {w, 0}, {w, h - w}, {0, h}}; break;
        case 9: offsets = {{0, 0}, {w, 0}, {w, h}, {0, h - w}}; break;
        case 10: offsets = {{0, 0}, {w, w}, {w, h}, {0, h}}; break;
        case 11: offsets = {{0, w}, {w, 0}, {w, h}, {0, h}}; break;
        case 12: offsets = {{0, 0}, {w, w}, {w, h - w}, {0, h}}; break;
        case 13: offsets = {{0, w}, {w, 0}, {w, h}, {0, h - w}}; break;
        case 14: offsets = {{0, 0}, {w, w}, {w, h}, {0, h - w}}; break;
        case 15: offsets = {{0, w}, {w, 0}, {w, h - w}, {0, h}}; break;
        case 16: offsets = {{0, 0}, {w, 0}, {0, w}}; break;
        case 17: offsets = {{0, 0}, {w, w}, {0, w}}; break;
        case 18: offsets = {{0, 0}, {w, 0}, {w, w}}; break;
        case 19: offsets = {{w, 0}, {w, w}, {0, w}}; break;
        case 20: offsets = {{0, 0}, {2 * h, 0}, {h, h}}; break;
        case 21: offsets = {{h, 0}, {2 * h, h}, {0, h}}; break;
        case 22: offsets = {{0, 0}, {w, w}, {0, 2 * w}}; break;
        case 23: offsets = {{w, 0}, {w, 2 * w}, {0, w}}; break;
        case 24: offsets = {{0, 0}, {w, 0}, {w, h}, {0, h}}; break;
        // Types are capped at 25, so only type 25, a w × w square, reaches the default.
        default: offsets = {{0, 0}, {w, 0}, {w, w}, {0, w}}; break;
    }
    std::vector<LayoutPoint> vertices;
    vertices.reserve(offsets.size());
    for (const Offset& offset : offsets) {
        int64_t px = 0, py = 0;
        if (!to_int64_coordinate(modal.geometry_x + offset.x, px, "OASIS CTRAPEZOID x") ||
            !to_int64_coordinate(modal.geometry_y + offset.y, py, "OASIS CTRAPEZOID y"))
            return fail();
        vertices.push_back(LayoutPoint{px, py});
    }
    LayoutRepetition repetition;
    if ((info & 0x04) && !read_repetition(stream, repetition)) return fail();
    // Types 24 and 25 are axis-aligned rectangles and are sent as boxes.
    return install_polygon_target(context, t == 24 || t == 25, std::move(vertices),
                                  std::move(repetition));
}

// Bits 0xC0 are reserved, and bit 0x20 reads a new unsigned radius. The center is the modal
// geometry position, sent unchanged together with the radius.
bool OasReader::parse_circle(InputStream& stream, const OasRecordContext& context) {
    if (!require_cell(context, "CIRCLE")) return false;
    uint8_t info = 0;
    auto fail = [&] { return report_handler_error(context); };
    if (!read_info_byte(stream, info)) return fail();
    if (info & 0xC0) return report_record_error(context, "CIRCLE has reserved info bits set");
    if (!read_layer_fields(stream, info)) return fail();
    if (info & 0x20) {
        if (!read_unsigned(stream, modal.circle_radius, "OASIS circle radius")) return fail();
        modal.circle_radius_defined = true;
    }
    if (!require_modal(modal.layer_defined, "layer") ||
        !require_modal(modal.datatype_defined, "datatype") ||
        !require_modal(modal.circle_radius_defined, "circle-radius"))
        return fail();
    if (!read_xy(stream, info, 0x10, 0x08, modal.geometry_x, modal.geometry_y)) return fail();
    LayoutRepetition repetition;
    if ((info & 0x04) && !read_repetition(stream, repetition)) return fail();
    Layer layer{modal.layer, modal.datatype};
    uint64_t cell = current_cell;
    uint64_t position = context.position;
    int64_t x = modal.geometry_x, y = modal.geometry_y;
    uint64_t radius = modal.circle_radius;
    return install_property_target(
        context, [this, cell, layer, x, y, radius, repetition = std::move(repetition),
                  position](std::shared_ptr<Properties> properties) {
            return sink->circle(cell, layer, x, y, radius, repetition, properties, position);
        });
}

}  // namespace ostra::layout
