#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/box.hpp"

namespace ostra {

class ViewportScene;
class ViewportSidecarMapping;

// Coverage raster of a flat, heavy top cell: per layer plane, how many of the top cell's shapes
// cover each pixel (row 0 at the minimum y of `bounds`, column 0 at its minimum x). Value
// (plane p, row r, column c) is number p·width·height + r·width + c.
struct ViewportDirectField {
    uint64_t cell = 0;
    Box bounds;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> layers;  // layer index of each plane
    std::vector<float> values;     // in memory; empty when mapped
    const float* mapped_values = nullptr;
    std::shared_ptr<ViewportSidecarMapping> mapping;  // of the ".vtvl" cache file, when mapped

    uint64_t value_count() const { return uint64_t(width) * height * layers.size(); }
    // Pixel value, from memory or from the mapped cache file.
    float value(uint64_t i) const { return mapped_values ? mapped_values[i] : values[i]; }
};

// The plan of a field for the scene's top cell: false when it gets none (placements, too light,
// no area, too many values).
bool plan_direct_field(const ViewportScene& scene, Box& bounds, std::vector<uint32_t>& layers,
                       uint32_t& width, uint32_t& height);

// Pixels [first, end) covered by the interval [a, b] of a field interval [c, d] of e pixels,
// computed exactly.
void pixel_span(int64_t a, int64_t b, int64_t c, int64_t d, uint32_t e, uint32_t& first,
                uint32_t& end);

// Computes the scene's field in memory (or leaves it without one).
void compute_direct_field(ViewportScene& scene);

// The field cache file beside a sidecar (".vtvl", keyed by the sidecar's file hash): mapped when
// it belongs to this scene, else computed, written (exclusively, mode 0600, renamed into place)
// and mapped. Best effort: no failure is reported.
void load_or_build_direct_field(ViewportScene& scene, const std::string& sidecar_path,
                                uint64_t key);

bool write_direct_field(const std::string& path, uint64_t key, const ViewportDirectField& field);
std::shared_ptr<ViewportDirectField> read_direct_field(
    const std::shared_ptr<ViewportSidecarMapping>& mapping, uint64_t key,
    const ViewportScene& scene);

}  // namespace ostra
