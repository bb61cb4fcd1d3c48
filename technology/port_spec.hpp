#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/layer.hpp"
#include "core/vector.hpp"

namespace ostra {

struct ErrorHandler;
struct DeepCopyMemo;
class Interpolator;
class Store;
class VtzStream;

// 0 none, 1 "TE", 2 "TM".
enum class Polarization : int32_t { none = 0, te = 1, tm = 2 };

// "" for none (and any unknown value), "TE", "TM".
const char* polarization_name(Polarization polarization);
// Exact, case-sensitive; anything else is none.
Polarization polarization_from_name(const std::string& name);

// One strip of a port cross-section: width, lateral offset of its centre line (along the axis
// 90 degrees counter-clockwise from the input direction) and layer; coordinate units.
struct PathProfile {
    int64_t width = 0;
    int64_t offset = 0;
    Layer layer;
};

// Name of the profile given without a name at `index`: the byte 0xFF then the decimal index.
std::string automatic_profile_name(uint64_t index);

// Integration paths and impedance of an electrical port cross-section. Points are (lateral
// offset, z) in coordinate units; mirroring negates the first coordinate.
struct ElectricalSpec {
    std::vector<Vector2i> voltage_path;
    std::vector<Vector2i> current_path;
    // Impedance over frequency in ohms; null asks for it to be computed by mode solving.
    std::shared_ptr<Interpolator> impedance;

    static std::shared_ptr<ElectricalSpec> deep_copy(const ElectricalSpec& source,
                                                     DeepCopyMemo& memo);
    static std::shared_ptr<ElectricalSpec> mirrored(const ElectricalSpec& source);
    std::string to_string(bool repr) const;
    friend bool operator==(const ElectricalSpec& a, const ElectricalSpec& b);
};

using ProfileCoverage = std::unordered_map<Layer, std::vector<std::pair<int64_t, int64_t>>>;

// Template of a waveguide or transmission-line cross-section (coordinate units). A
// specification holding an ElectricalSpec is electrical, otherwise optical.
class PortSpec : public BaseType {
  public:
    std::string description;
    int64_t width = 0;
    Vector2i limits;  // lower, upper (out of plane)
    int64_t default_radius = 0;
    uint32_t num_modes = 1;
    uint32_t added_solver_modes = 0;
    Polarization polarization = Polarization::none;
    double target_neff = 0.0;
    // Ordered bytewise by name: either user names or automatic names, never both.
    std::map<std::string, PathProfile> path_profiles;
    std::shared_ptr<ElectricalSpec> electrical_spec;

    // Reader form: radius 0, one mode, no polarization, target neff 0, no profiles.
    PortSpec(std::string description, int64_t width, Vector2i limits);
    // Python constructor form: no profiles and no electrical part.
    PortSpec(std::string description, int64_t width, Vector2i limits, int64_t default_radius,
             uint32_t num_modes, uint32_t added_solver_modes, Polarization polarization,
             double target_neff);
    // Full form; the electrical part is shared, not copied.
    PortSpec(std::string description, int64_t width, Vector2i limits, int64_t default_radius,
             double target_neff, uint32_t num_modes, uint32_t added_solver_modes,
             Polarization polarization, const std::map<std::string, PathProfile>& path_profiles,
             std::shared_ptr<ElectricalSpec> electrical_spec);
    ~PortSpec() override;

    bool is_electrical() const { return electrical_spec != nullptr; }
    // True when the map is non-empty and its first name is empty or does not start with 0xFF.
    bool profiles_named() const;

    static std::shared_ptr<PortSpec> deep_copy(const std::shared_ptr<PortSpec>& source,
                                               DeepCopyMemo& memo);
    // Every off-centre profile has a mirror twin (same width and layer, negated offset).
    bool symmetric() const;
    // A new specification with every profile offset (and the electrical paths) mirrored.
    std::shared_ptr<PortSpec> inverted() const;
    // A new specification with this one's fields and the profiles of both, the second's
    // shifted by `offset`; all profiles get automatic names.
    std::shared_ptr<PortSpec> combined_with(const PortSpec& other, int64_t offset) const;
    // Per layer, the merged lateral intervals the profiles cover inside the open window
    // (-h, h), h = (window_width + 1) / 2.
    ProfileCoverage profile_coverage(int64_t window_width) const;
    // Same modes and the same coverage in the wider port's window.
    static bool profile_matches(const PortSpec& a, const PortSpec& b);

    // Description, Properties and identity take no part.
    friend bool operator==(const PortSpec& a, const PortSpec& b);

    std::string to_string(bool repr) const override;

    // Exchanges every field and the Properties (not the identity) with another specification.
    void swap_contents(PortSpec& other) noexcept;

    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<PortSpec>& spec, ErrorHandler& error);
    static std::shared_ptr<PortSpec> read_record(VtzStream& stream, ErrorHandler& error);

    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<PortSpec>& spec,
                        ErrorHandler& error);
    static std::shared_ptr<PortSpec> from_json(Store& store, const nlohmann::json& value,
                                               ErrorHandler& error);
};

}  // namespace ostra
