#pragma once

#include "core/properties.hpp"
#include "layout/event_sink.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ostra::layout {

// The modal variables of an OASIS reader: what an element record leaves out it takes from here.
// Coordinates are in the file's database units. The two point lists are relative to the element's
// position and begin with (0, 0). Each variable but the six coordinates has a defined flag.
struct OasModalState {
    bool xy_defined = false;
    bool xy_absolute = true;
    int64_t placement_x = 0;
    int64_t placement_y = 0;
    int64_t text_x = 0;
    int64_t text_y = 0;
    int64_t geometry_x = 0;
    int64_t geometry_y = 0;

    bool placement_cell_defined = false;
    std::string placement_cell;
    bool text_string_defined = false;
    std::string text_string;
    bool layer_defined = false;
    uint32_t layer = 0;
    bool datatype_defined = false;
    uint32_t datatype = 0;
    bool textlayer_defined = false;
    uint32_t textlayer = 0;
    bool texttype_defined = false;
    uint32_t texttype = 0;
    bool geometry_w_defined = false;
    uint64_t geometry_w = 0;
    bool geometry_h_defined = false;
    uint64_t geometry_h = 0;
    bool polygon_point_list_defined = false;
    std::vector<LayoutPoint> polygon_point_list;
    bool path_point_list_defined = false;
    std::vector<LayoutPoint> path_point_list;
    bool path_halfwidth_defined = false;
    uint64_t path_halfwidth = 0;
    bool path_start_extension_defined = false;
    int64_t path_start_extension = 0;
    bool path_end_extension_defined = false;
    int64_t path_end_extension = 0;
    bool ctrapezoid_type_defined = false;
    uint64_t ctrapezoid_type = 0;
    bool circle_radius_defined = false;
    uint64_t circle_radius = 0;
    bool repetition_defined = false;
    LayoutRepetition repetition;
    bool last_property_name_defined = false;
    std::string last_property_name;
    bool last_value_list_defined = false;
    std::vector<PropertyScalar> last_value_list;

    // Every variable back to its start value; xy-mode defined as given and absolute.
    void reset(bool xy_mode_defined) {
        *this = OasModalState();
        xy_defined = xy_mode_defined;
    }
};

}  // namespace ostra::layout
