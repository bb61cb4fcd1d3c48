/*
 * Builds, prints, copies and converts to and from JSON the extrusion recipes declared in the
 * header, plus small helpers shared with the record codec and the mode solvers. reference_kind
 * classifies the reference plane against the limits; to_string and the record writer both use it,
 * so a reference at the bottom, top or middle is named rather than printed or stored as a number.
 * deep_copy goes through the DeepCopyMemo, so a specification reached twice yields one copy.
 * from_json rebuilds the media and the mask before the specification itself and fails as a whole
 * when any part fails.
 */
#include "technology/extrusion_spec.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "core/units.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/detail/text.hpp"
#include "technology/mask_spec.hpp"

namespace ostra {

ExtrusionSpec::ExtrusionSpec(const Media& media, Vector2i limits, double sidewall_angle,
                             int64_t reference, std::shared_ptr<MaskSpec> mask_spec)
    : BaseType(TypeTag::ExtrusionSpec),
      media(media),
      limits(limits),
      sidewall_angle(sidewall_angle),
      reference(reference),
      mask_spec(std::move(mask_spec)) {}

// Releases the mask specification first, then the electrical and then the optical medium, before
// the members themselves are destroyed.
ExtrusionSpec::~ExtrusionSpec() {
    mask_spec.reset();
    media.electrical.reset();
    media.optical.reset();
}

// Bottom is checked before top and middle, so it wins when values coincide: limits (10, 10) with
// reference 10 give 1, limits (0, 100) with reference 50 give 3, and reference 40 gives 0.
int reference_kind(Vector2i limits, int64_t reference) {
    if (reference == limits.x()) return 1;
    if (reference == limits.y()) return 2;
    if (reference == half_sum(limits.x(), limits.y())) return 3;
    return 0;
}

std::string ExtrusionSpec::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "ExtrusionSpec for range " << detail::fmt_um(limits.x()) << " to "
            << detail::fmt_um(limits.y());
        return out.str();
    }
    out << "ExtrusionSpec(mask_spec=" << (mask_spec ? mask_spec->to_string(true) : "None")
        << ", medium=" << media.to_string(true) << ", limits=(" << detail::fmt_um(limits.x())
        << ", " << detail::fmt_um(limits.y()) << "), sidewall_angle="
        << detail::fmt_g(sidewall_angle) << ", reference=";
    switch (reference_kind(limits, reference)) {
        case 1: out << "\"bottom\""; break;
        case 2: out << "\"top\""; break;
        case 3: out << "\"middle\""; break;
        default: out << detail::fmt_um(reference); break;
    }
    out << ")";
    return out.str();
}

std::shared_ptr<ExtrusionSpec> ExtrusionSpec::deep_copy(
    const std::shared_ptr<ExtrusionSpec>& source, DeepCopyMemo& memo) {
    // A source already copied through this memo returns that same copy, so shared specifications
    // stay shared in the copied graph.
    auto found = memo.extrusion_specs.find(source.get());
    if (found != memo.extrusion_specs.end()) return found->second;
    // The mask is copied before this specification is recorded in the memo; the media are passed
    // on as they stand.
    auto mask = source->mask_spec ? MaskSpec::deep_copy(source->mask_spec, memo) : nullptr;
    auto copy = std::make_shared<ExtrusionSpec>(source->media, source->limits,
                                                source->sidewall_angle, source->reference, mask);
    memo.extrusion_specs.emplace(source.get(), copy);
    copy->copy_properties(*source);
    return copy;
}

nlohmann::json media_to_json(Store& store, const Media& media, ErrorHandler& error) {
    nlohmann::json out = nlohmann::json::object();
    out["optical"] = nullptr;
    out["electrical"] = nullptr;
    if (media.optical) Medium::to_json(out["optical"], store, media.optical, error);
    if (media.electrical) Medium::to_json(out["electrical"], store, media.electrical, error);
    return out;
}

bool media_from_json(Store& store, const nlohmann::json& value, Media& media,
                     ErrorHandler& error) {
    const auto& optical = value.at("optical");
    const auto& electrical = value.at("electrical");
    // The electrical medium is not read after a failure: the reader may have left an error
    // pending for the caller.
    media.optical = optical.is_null() ? nullptr : Medium::from_json(store, optical, error);
    if (error.level >= ErrorHandler::error) return false;
    media.electrical = electrical.is_null() ? nullptr : Medium::from_json(store, electrical, error);
    return error.level < ErrorHandler::error;
}

void ExtrusionSpec::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<ExtrusionSpec>& spec,
                   ErrorHandler& error) {
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::ExtrusionSpec);
    out["type_version"] = "0.0";
    out["limits"] = detail::vector2i_to_json(spec->limits);
    out["sidewall_angle"] = spec->sidewall_angle;
    out["reference"] = spec->reference;
    out["media"] = media_to_json(store, spec->media, error);
    out["mask_spec"] = nullptr;
    if (spec->mask_spec) MaskSpec::to_json(out["mask_spec"], store, spec->mask_spec, error);
    properties_to_json(out["properties"], store, spec->properties);
}

std::shared_ptr<ExtrusionSpec> ExtrusionSpec::from_json(Store& store, const nlohmann::json& value,
                                                        ErrorHandler& error) {
    // Fields are read in the order limits, angle, reference, media, mask. A missing key or a value
    // of the wrong kind throws from the JSON library, while a refused type or a failing medium or
    // mask reader returns null.
    if (!detail::check_json_type(value, TypeTag::ExtrusionSpec, error)) return nullptr;
    Vector2i limits = detail::vector2i_from_json(value.at("limits"));
    double angle = value.at("sidewall_angle").get<double>();
    int64_t reference = value.at("reference").get<int64_t>();
    Media media;
    if (!media_from_json(store, value.at("media"), media, error)) return nullptr;
    auto mask = MaskSpec::from_json(store, value.at("mask_spec"), error);
    // A null mask ends the read, so this path never builds a specification without one.
    if (!mask) return nullptr;
    auto spec = std::make_shared<ExtrusionSpec>(media, limits, angle, reference, std::move(mask));
    if (!detail::read_json_properties(store, value, *spec, error)) return nullptr;
    return spec;
}

double auto_scale_from_refinement(double refinement) {
    // Refinements up to 6 give a fixed value. Above it, 10 gives 1/(4 - 1) + 1.1 ≈ 1.433, and 30
    // gives about 1.191, which the floor of 1.2 then raises to 1.2.
    double value = refinement <= 6 ? 1.814285714285714 : 1 / (0.4 * refinement - 1) + 1.1;
    return 1.2 > value ? 1.2 : value;
}

bool layer_steps_from_refinement(double refinement, int64_t& steps) {
    double s = (refinement - 4) * 0.09;
    s = s * s;
    // The square is never negative, so this upper bound alone keeps the conversion to int64_t
    // defined; NaN also fails the comparison and returns false. Example: refinement 24 gives (20 ×
    // 0.09)² = 3.24, truncated to 3, so steps is 8; refinement 14 gives 0.81, so steps is 2.
    if (!(s < 9223372036854775808.0)) return false;
    steps = static_cast<int64_t>(2 * static_cast<uint64_t>(static_cast<int64_t>(s)) + 2);
    return true;
}

}  // namespace ostra
