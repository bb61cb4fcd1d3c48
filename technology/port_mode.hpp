#pragma once

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/vector.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

struct ErrorHandler;
struct DeepCopyMemo;
class Medium;
class Store;
class Structure;
class VtzStream;

enum class PortModeKind : int32_t { gaussian = 0, fiber = 1 };

// The field that enters or leaves a three-dimensional port: a Gaussian beam or the guided modes
// of a waveguide extruded from a planar cross-section. Held by shared pointer, one per port.
class PortMode {
  public:
    explicit PortMode(PortModeKind kind) : kind(kind) {}
    virtual ~PortMode() = default;

    PortModeKind kind;

    virtual std::shared_ptr<PortMode> copy(DeepCopyMemo& memo) const = 0;
    // The mode of the port turned to face the opposite way.
    virtual std::shared_ptr<PortMode> reflected(ErrorHandler& error) const = 0;
    virtual uint32_t num_modes() const = 0;
    virtual uint32_t added_solver_modes() const = 0;
    virtual std::string to_string() const = 0;

    friend bool operator==(const PortMode& a, const PortMode& b);
    // Equality without the Gaussian field tolerance and the fibre extrusion limits.
    static bool matches(const PortMode& a, const PortMode& b);

    // The mode part of a port record: the kind byte and the kind's fields.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<PortMode>& mode, ErrorHandler& error);
    // Null, with the error recorded, for an unknown kind or an unreadable cross-section.
    static std::shared_ptr<PortMode> read_record(VtzStream& stream, ErrorHandler& error);

    // Adds the mode's keys to the port's JSON object.
    static void add_json(Store& store, const PortMode& mode, nlohmann::json& out,
                         ErrorHandler& error);
    static std::shared_ptr<PortMode> from_json(Store& store, PortModeKind kind,
                                               const nlohmann::json& value, ErrorHandler& error);
};

// A Gaussian beam; lengths in coordinate units held as doubles.
class GaussianMode : public PortMode {
  public:
    double waist_radius = 0.0;
    // Position of the waist along the input vector from the port plane (positive: in front).
    double waist_position = 0.0;
    // Degrees from the port's polarization reference.
    double polarization_angle = 0.0;
    // Relative field magnitude at the port boundary.
    double field_tolerance = 1e-3;

    GaussianMode(double waist_radius, double waist_position, double polarization_angle,
                 double field_tolerance);

    std::shared_ptr<PortMode> copy(DeepCopyMemo& memo) const override;
    std::shared_ptr<PortMode> reflected(ErrorHandler& error) const override;
    uint32_t num_modes() const override { return 1; }
    uint32_t added_solver_modes() const override { return 0; }
    std::string to_string() const override;

    // (E0, H0) of a beam of unit power in a medium of relative permittivity `epsilon`.
    std::pair<double, double> amplitude(double epsilon) const;
    // Complex field factor at radial distance r and axial distance z from the port (coordinate
    // units), frequency in hertz.
    std::complex<double> field_value(double r, double z, double frequency, double epsilon) const;
    // Widths over which the field stays above the tolerance, in the plane normal to the port's
    // dominant axis (theta and phi in degrees); (0, 0) without frequencies.
    std::pair<double, double> transverse_size(const std::vector<double>& frequencies,
                                              const std::vector<double>& permittivities,
                                              double theta, double phi) const;
};

// Guided modes of a waveguide extruded from a planar cross-section centred at (0, 0).
class FiberMode : public PortMode {
  public:
    std::vector<std::pair<std::shared_ptr<Structure>, std::shared_ptr<Medium>>> cross_section;
    Vector2i size;              // width, height of the mode solver window
    Vector2i extrusion_limits;  // behind (negative) and in front of the port plane
    double target_neff = 0.0;
    uint32_t modes = 1;
    uint32_t added_modes = 0;
    Polarization polarization = Polarization::none;

    FiberMode();

    std::shared_ptr<PortMode> copy(DeepCopyMemo& memo) const override;
    std::shared_ptr<PortMode> reflected(ErrorHandler& error) const override;
    uint32_t num_modes() const override { return modes; }
    uint32_t added_solver_modes() const override { return added_modes; }
    std::string to_string() const override;

    // Sizes along x, y and z (0 along `axis`) of the window oriented along `input_vector`, and
    // its axial extent.
    std::pair<Vector3d, int64_t> transverse_size(const Vector3d& input_vector, int64_t axis) const;
};

}  // namespace ostra
