#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/vector.hpp"

namespace ostra {

struct ErrorHandler;
struct DeepCopyMemo;
class PortMode;
class Store;
class VtzStream;

// A three-dimensional port seen as a source or monitor plane aligned with an axis.
struct AxisAligned3D {
    Vector3d center;
    Vector3d size;
    int64_t axis = 0;  // 0 x, 1 y, 2 z
    double theta = 0.0;
    double phi = 0.0;
    int64_t axial_extent = 0;
    char direction = '+';
};

// A port placed anywhere in space: a fibre port (type tag 21) or a Gaussian-beam port (22),
// decided by its mode. The center lies on the half grid; the input vector has unit length (a
// zero vector is refused by every constructor and reader).
class Port3D : public BaseType {
  public:
    Vector3i center;
    Vector3d input_vector;
    std::shared_ptr<PortMode> mode;

    // Snaps the center with the grid configured now and normalises the vector. The mode must be
    // set; a vector shorter than 1e-16 is a caller error (see `valid_input_vector`).
    Port3D(Vector3i center, Vector3d input_vector, std::shared_ptr<PortMode> mode);
    // An exact copy (no snapping) with a cloned mode.
    Port3D(const Port3D& other);
    ~Port3D() override;

    static std::shared_ptr<Port3D> deep_copy(const std::shared_ptr<Port3D>& source,
                                             DeepCopyMemo& memo);
    // Planar transform of the center's (x, y) and of the vector's direction (turned by
    // `direction_turn`: half a turn more for a negative magnification); z stays.
    void transform(Vector2i translation, bool x_reflection, double rotation, double magnification);
    std::shared_ptr<Port3D> transformed(Vector2i translation, bool x_reflection, double rotation,
                                        double magnification) const;

    static bool matches(const Port3D& a, const Port3D& b);

    // (radial, axial) distance of a point (coordinate units) from the port.
    std::pair<double, double> axial_radial_distance(const Vector3d& point) const;
    AxisAligned3D axis_aligned_properties(const std::vector<double>& frequencies,
                                          const std::vector<double>& permittivities) const;
    // Unit vector the polarization angle is measured from.
    Vector3d polarization_reference() const;

    std::string to_svg(bool fragment, const std::string& name, bool own) const;
    std::string to_string(bool repr) const override;

    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Port3D>& port, ErrorHandler& error);
    static std::shared_ptr<Port3D> read_record(VtzStream& stream, ErrorHandler& error);

    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Port3D>& port,
                        ErrorHandler& error);
    static std::shared_ptr<Port3D> from_json(Store& store, const nlohmann::json& value,
                                             ErrorHandler& error);
};

// False for a vector whose length is below 1e-16 or not finite; the message to report is
// "Input vector must have a positive length.".
bool valid_input_vector(const Vector3d& v);
inline constexpr const char* zero_input_vector_message = "Input vector must have a positive length.";

// A new port, or null with the zero-vector message (or "Port mode required.") in `error`.
std::shared_ptr<Port3D> make_port3d(Vector3i center, Vector3d input_vector,
                                    std::shared_ptr<PortMode> mode, ErrorHandler& error);

// The three-dimensional port grid: each coordinate snapped to half the grid.
Vector3i snap_port3d_center(Vector3i center, int64_t grid);

}  // namespace ostra
