#pragma once

#include <cstdint>
#include <memory>

#include "core/layer.hpp"
#include "core/medium.hpp"

namespace ostra {

class Technology;
class MaskSpec;

// Inputs of the built-in default process; lengths in coordinate units (1e-5 micrometre). The
// defaults are those of the module function `basic_technology`; its media have no core default.
struct BasicTechnologyParameters {
    Media core_medium;
    Media clad_medium;
    Media trench_medium;
    Media metal_medium;
    Media top_medium;
    Media substrate_medium;
    int64_t core_thickness = 22000;
    int64_t slab_thickness = 7000;
    int64_t metal_thickness = 50000;
    int64_t metal_separation = 150000;
    int64_t clad_thickness = 150000;
    int64_t box_thickness = 200000;
    int64_t port_z_gap = 100000;
    Layer core_layer{2, 0};
    Layer slab_layer{3, 0};
    Layer clad_layer{1, 0};
    Layer trench_layer{4, 0};
    Layer metal_layer{5, 0};
    int64_t strip_width = 50000;
    int64_t rib_width = 40000;
    int64_t clad_width = 100000;
    int64_t cpw_width = 360000;
    int64_t cpw_gap = 100000;
    int64_t mask_dilation = 0;
    double sidewall_angle = 0.0;
    bool core_fill = false;
};

// z of the unbounded extrusions (20000000 micrometres).
inline constexpr int64_t basic_technology_z_inf = 2000000000000;

// The silicon waveguide platform: layers, six (seven with core fill) extrusion recipes and the
// "Strip", "Rib" and "CPW" port specifications. Checks nothing: callers validate the inputs.
std::shared_ptr<Technology> make_basic_technology(const BasicTechnologyParameters& p);

// Union of two layers, normalised (one layer when both are equal).
MaskSpec layer_union(Layer a, Layer b);
// The mask minus one layer, extending a plain difference.
MaskSpec mask_minus_layer(const MaskSpec& mask, Layer layer);
// One layer minus the mask.
MaskSpec layer_minus_mask(Layer layer, const MaskSpec& mask);

}  // namespace ostra
