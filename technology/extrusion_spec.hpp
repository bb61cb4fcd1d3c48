#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/medium.hpp"
#include "core/vector.hpp"

namespace ostra {

struct ErrorHandler;
struct DeepCopyMemo;
class MaskSpec;
class Polygon;
class Store;
class Structure3D;
class VtzStream;

// One extrusion recipe of a technology: the mask turned into solids between two z levels
// (coordinate units), the sidewall angle in degrees (positive dilates below the reference plane
// and erodes above it), the z of the reference plane and the media that fill the solids.
class ExtrusionSpec : public BaseType {
  public:
    Media media;
    Vector2i limits;  // lower, upper
    double sidewall_angle = 0.0;
    int64_t reference = 0;
    std::shared_ptr<MaskSpec> mask_spec;

    ExtrusionSpec(const Media& media, Vector2i limits, double sidewall_angle, int64_t reference,
                  std::shared_ptr<MaskSpec> mask_spec);
    ~ExtrusionSpec() override;

    std::string to_string(bool repr) const override;

    // Solids of the polygons (database units) between the limits with the medium of the
    // classification (0 optical, 1 electrical falling back to optical): prisms for vertical walls,
    // closed meshes lofted between offset cross-sections for sloped ones. `tolerance` (0 or less:
    // the configured one) is the smallest z interval refined at topology changes and slope
    // mismatches; where lofting fails a prism is used and a warning reported. Empty without a
    // medium for the classification.
    std::vector<std::shared_ptr<Structure3D>> extrude(const std::vector<Polygon>& polygons,
                                                      int64_t tolerance, unsigned classification,
                                                      ErrorHandler& error) const;

    // The memo's copy, or a new one sharing the media with a copied mask specification.
    static std::shared_ptr<ExtrusionSpec> deep_copy(const std::shared_ptr<ExtrusionSpec>& source,
                                                    DeepCopyMemo& memo);

    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<ExtrusionSpec>& spec, ErrorHandler& error);
    static std::shared_ptr<ExtrusionSpec> read_record(VtzStream& stream, ErrorHandler& error);

    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<ExtrusionSpec>& spec,
                        ErrorHandler& error);
    static std::shared_ptr<ExtrusionSpec> from_json(Store& store, const nlohmann::json& value,
                                                    ErrorHandler& error);
};

// 1 bottom, 2 top, 3 middle ((lower + upper) / 2 truncated), 0 any other reference; compared in
// that order.
int reference_kind(Vector2i limits, int64_t reference);

// {"optical": medium JSON or null, "electrical": medium JSON or null}.
nlohmann::json media_to_json(Store& store, const Media& media, ErrorHandler& error);
// Reads both members (each key required); false when a medium reader reported an error.
bool media_from_json(Store& store, const nlohmann::json& value, Media& media,
                     ErrorHandler& error);

// Mesh refinement rules of the mode solvers.
double auto_scale_from_refinement(double refinement);
// 2n + 2 with n the truncation of ((refinement - 4) * 0.09)^2; false when it has none.
bool layer_steps_from_refinement(double refinement, int64_t& steps);

}  // namespace ostra
