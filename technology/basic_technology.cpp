/*
 * Builds the built-in silicon waveguide Technology from a parameter set: extrusion recipes stacked
 * in z, five named layers, two optical port specifications and a coplanar-waveguide port with
 * voltage and current integration paths. Three helpers compose boolean MaskSpecs from layers, and
 * the build uses them only for the core-fill recipes. All lengths are integers in coordinate
 * units. Derived sizes are rounded for the optical port widths and truncated for the CPW scale q.
 */
#include "technology/basic_technology.hpp"

#include <algorithm>
#include <cmath>

#include "core/version.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {

// Both layers go into the first operand list, and the second list stays empty.
MaskSpec layer_union(Layer a, Layer b) {
    std::vector<MaskSpec> op1;
    op1.emplace_back(a);
    op1.emplace_back(b);
    return MaskSpec(std::move(op1), {}, BooleanOperation::Union);
}

MaskSpec mask_minus_layer(const MaskSpec& mask, Layer layer) {
    // A plain difference, with no dilation and no translation, can simply take one more subtracted
    // layer. Example: (A − B) minus C becomes A − B − C in a single MaskSpec. Otherwise the mask
    // goes through flatten_operands into the first list, and the layer is subtracted from that.
    if (mask.operation == BooleanOperation::Difference && mask.dilation == 0 &&
        mask.translation == Vector2i()) {
        MaskSpec result(mask);
        result.operand2.emplace_back(layer);
        return result;
    }
    std::vector<MaskSpec> op1;
    flatten_operands(mask, op1);
    std::vector<MaskSpec> op2;
    op2.emplace_back(layer);
    return MaskSpec(std::move(op1), std::move(op2), BooleanOperation::Difference);
}

MaskSpec layer_minus_mask(Layer layer, const MaskSpec& mask) {
    std::vector<MaskSpec> op1;
    op1.emplace_back(layer);
    std::vector<MaskSpec> op2;
    // The mask goes through flatten_operands into the subtracted list.
    flatten_operands(mask, op2);
    return MaskSpec(std::move(op1), std::move(op2), BooleanOperation::Difference);
}

namespace {

std::shared_ptr<MaskSpec> shared(MaskSpec mask) {
    return std::make_shared<MaskSpec>(std::move(mask));
}

// A single-layer mask whose dilation is set directly; a negative value is passed through
// unchanged.
std::shared_ptr<MaskSpec> dilated_layer(Layer layer, int64_t dilation) {
    auto mask = std::make_shared<MaskSpec>(layer);
    mask->dilation = dilation;
    return mask;
}

// Rounds half away from zero, as std::llround does. Example: 0.9 × 250000 gives 225000.
int64_t nearest(double value) { return std::llround(value); }

}  // namespace

std::shared_ptr<Technology> make_basic_technology(const BasicTechnologyParameters& p) {
    auto technology = std::make_shared<Technology>();
    technology->name = "Basic Technology";
    technology->version = version;
    technology->background_media = p.top_medium;

    const int64_t core = p.core_thickness;
    const int64_t slab = p.slab_thickness;
    const int64_t metal = p.metal_thickness;
    const int64_t sep = p.metal_separation;
    const int64_t d = p.mask_dilation;
    const double theta = p.sidewall_angle;
    const int64_t z_inf = basic_technology_z_inf;

    auto& specs = technology->extrusion_specs;
    // Seven recipes at most: substrate and cladding, then three core-fill recipes (two without
    // core fill), then metal and trench.
    specs.reserve(7);
    auto add = [&specs](const Media& media, int64_t lower, int64_t upper, double angle,
                        int64_t reference, std::shared_ptr<MaskSpec> mask) {
        specs.push_back(std::make_shared<ExtrusionSpec>(media, Vector2i(lower, upper), angle,
                                                        reference, std::move(mask)));
    };
    add(p.substrate_medium, -z_inf, 0, 0.0, 0, std::make_shared<MaskSpec>());
    // Cladding spans from the bottom of the box to clad_thickness above the core top. With the
    // defaults that is −200000 to 172000.
    add(p.clad_medium, -p.box_thickness, core + p.clad_thickness, 0.0, 0,
        std::make_shared<MaskSpec>());
    // With core fill, core material fills the whole core slab, and cladding is cut back into it at
    // angle −theta, in two recipes. The first covers the clad or slab area minus the core, from
    // slab height up to core height. The second covers the clad area minus core and slab, from 0
    // up. Both masks are dilated by −d.
    if (p.core_fill) {
        add(p.core_medium, 0, core, 0.0, core, std::make_shared<MaskSpec>());
        add(p.clad_medium, slab, core, -theta, core,
            shared(mask_minus_layer(layer_union(p.clad_layer, p.slab_layer), p.core_layer)
                       .dilated(-d)));
        add(p.clad_medium, 0, core, -theta, core,
            shared(layer_minus_mask(p.clad_layer, layer_union(p.core_layer, p.slab_layer))
                       .dilated(-d)));
    } else {
        // Without core fill, core and slab are each extruded from their own layer dilated by d,
        // with the top of each as its reference.
        add(p.core_medium, 0, core, theta, core, dilated_layer(p.core_layer, d));
        add(p.core_medium, 0, slab, theta, slab, dilated_layer(p.slab_layer, d));
    }
    // Metal sits `sep` above the core top. With the defaults it runs from 172000 to 222000.
    add(p.metal_medium, core + sep, core + sep + metal, 0.0, core + sep + metal,
        std::make_shared<MaskSpec>(p.metal_layer));
    // The trench mask spans the whole z range, from −z_inf to z_inf.
    add(p.trench_medium, -z_inf, z_inf, 0.0, z_inf, std::make_shared<MaskSpec>(p.trench_layer));

    auto layer = [&technology](const char* name, Layer l, const char* description, Color color,
                               FillPattern pattern, bool conductive) {
        technology->layers[name] =
            std::make_shared<LayerSpec>(l, description, color, pattern, conductive, false);
    };
    layer("WG_CLAD", p.clad_layer, "Waveguide clad", {157, 166, 162, 24}, FillPattern::dot, false);
    layer("WG_CORE", p.core_layer, "Waveguide core", {109, 181, 221, 24}, FillPattern::slash,
          false);
    layer("SLAB", p.slab_layer, "Slab region", {136, 81, 173, 24}, FillPattern::colon, false);
    layer("TRENCH", p.trench_layer, "Deep-etched trench for chip facets", {83, 94, 89, 24},
          FillPattern::plus, false);
    // METAL is the only layer marked conductive.
    layer("METAL", p.metal_layer, "Metal layer", {184, 161, 139, 24}, FillPattern::backslash,
          true);

    // Optical ports reach port_z_gap below 0 and above the core top. With the defaults that is
    // −100000 to 122000.
    const Vector2i optical_limits(-p.port_z_gap, core + p.port_z_gap);
    auto optical_port = [&](const char* description, int64_t width,
                            std::vector<PathProfile> profiles) {
        auto spec = std::make_shared<PortSpec>(description, width, optical_limits, 0, 1, 0,
                                               Polarization::none, 4.0);
        // Profiles are named by automatic_profile_name of their index in the list.
        for (size_t i = 0; i < profiles.size(); ++i)
            spec->path_profiles.emplace(automatic_profile_name(i), profiles[i]);
        return spec;
    };
    // Example with the defaults: strip_outer = 50000 + 2 × 100000 = 250000, so the Strip port is
    // 225000 wide. rib_outer = 240000 gives a Rib width of 216000.
    const int64_t strip_outer = p.strip_width + 2 * p.clad_width;
    const int64_t rib_outer = p.rib_width + 2 * p.clad_width;
    technology->ports["Strip"] =
        optical_port("Strip waveguide", nearest(0.9 * static_cast<double>(strip_outer)),
                     {{p.strip_width, 0, p.core_layer}, {strip_outer, 0, p.clad_layer}});
    technology->ports["Rib"] = optical_port(
        "Rib waveguide", nearest(0.9 * static_cast<double>(rib_outer)),
        {{p.rib_width, 0, p.core_layer}, {rib_outer, 0, p.slab_layer}, {rib_outer, 0, p.clad_layer}});

    const int64_t w = p.cpw_width;
    const int64_t g = p.cpw_gap;
    const int64_t t = metal;
    // q = g^0.3 × w^0.6, truncated, scales the ground strips and margins of the CPW port. With the
    // defaults it comes to roughly 68000.
    const int64_t q = static_cast<int64_t>(std::pow(static_cast<double>(g), 0.3) *
                                           std::pow(static_cast<double>(w), 0.6));
    const int64_t z_mid = core + sep + t / 2;
    // The width covers the signal and both gaps, less the smallest of g, w and t, plus 20 q of
    // margin. The height is t/2 + 12 q above and below the metal mid-plane z_mid.
    const int64_t cpw_width = w + 2 * g - std::min({g, w, t}) + 20 * q;
    const int64_t half_height = t / 2 + 12 * q;
    auto cpw = std::make_shared<PortSpec>("CPW transmission line", cpw_width,
                                          Vector2i(z_mid - half_height, z_mid + half_height), 0,
                                          1, 0, Polarization::none, 4.0);
    // Each ground strip is 10 q wide and centred 5 q beyond the gap edge, so its inner edge lies
    // exactly on the gap edge.
    const int64_t ground_offset = w / 2 + g + 5 * q;
    cpw->path_profiles.emplace("signal", PathProfile{w, 0, p.metal_layer});
    cpw->path_profiles.emplace("gnd0", PathProfile{10 * q, -ground_offset, p.metal_layer});
    cpw->path_profiles.emplace("gnd1", PathProfile{10 * q, ground_offset, p.metal_layer});
    auto electrical = std::make_shared<ElectricalSpec>();
    // Voltage is integrated across the gap, from the ground edge at w/2 + g to the signal edge at
    // w/2, at mid-metal height.
    electrical->voltage_path = {Vector2i(w / 2 + g, z_mid), Vector2i(w / 2, z_mid)};
    const int64_t hx = (w + g) / 2;
    const int64_t hy = (t + g) / 2;
    // The current path is a rectangle around the signal, traced counter-clockwise. Its half-sizes,
    // (w + g)/2 by (t + g)/2, place its sides halfway into the gaps.
    electrical->current_path = {Vector2i(hx, z_mid + hy), Vector2i(-hx, z_mid + hy),
                                Vector2i(-hx, z_mid - hy), Vector2i(hx, z_mid - hy)};
    cpw->electrical_spec = std::move(electrical);
    technology->ports["CPW"] = std::move(cpw);
    return technology;
}

}  // namespace ostra
