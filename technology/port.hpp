#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/layer.hpp"
#include "core/vector.hpp"

namespace ostra {

struct ErrorHandler;
struct DeepCopyMemo;
class Path;
class PortSpec;
class Store;
class Terminal;
class VtzStream;

// A port as a source or monitor plane aligned with x or y (coordinate units, degrees).
struct AxisAlignedProperties {
    Vector3i center;
    Vector3i size;
    int64_t axis = 0;  // 0 x, 1 y
    double theta = 0.0;
    double phi = 0.0;
    char direction = '+';
};

// Where light or current enters a component: a point of the layout plane on the port grid
// (full grid along the port axis, half grid across it, half grid in both for oblique ports),
// the direction of the entering power in degrees, a bend radius (positive turns left) and the
// shared cross-section.
class Port : public BaseType {
  public:
    Vector2i center;
    double input_direction = 0.0;
    int64_t bend_radius = 0;
    std::shared_ptr<PortSpec> spec;
    // The waveguide is extended during extrusion.
    bool extended = true;
    // The port specification is used with mirrored offsets.
    bool inverted = false;

    // The center is snapped with the grid configured now.
    Port(Vector2i center, int64_t bend_radius, std::shared_ptr<PortSpec> spec, bool extended,
         double input_direction, bool inverted);
    ~Port() override;

    // Stores the center snapped to the port grid of the current direction.
    void set_center(Vector2i new_center);

    bool is_electrical() const;

    // Same place, same direction (modulo 360) and matching cross-sections.
    static bool matches(const Port& a, const Port& b);
    // Same place, facing each other, and matching cross-sections.
    static bool is_connected_to(const Port& a, const Port& b);

    // Cross-sections that fit whatever the positions and directions: with equal inverted flags A's
    // specification against B's inverted one, with different flags against B's own.
    static bool can_connect_to(const Port& a, const Port& b);

    static std::shared_ptr<Port> deep_copy(const std::shared_ptr<Port>& source,
                                           DeepCopyMemo& memo);
    // Facing the other way (direction + 180, inverted toggled); the center is not snapped again.
    std::shared_ptr<Port> reversed() const;
    // A new port placed by the transform; the bend radius scales with the magnification's
    // magnitude. A negative magnification turns the direction by a further 180 degrees
    // (`direction_turn`).
    std::shared_ptr<Port> transformed(Vector2i translation, bool x_reflection, double rotation,
                                      double magnification) const;
    // In place, turned as `transformed` turns; the bend radius keeps its magnitude.
    void transform(Vector2i translation, bool x_reflection, double rotation, double magnification);

    // One terminal per named profile (empty for unnamed profiles), keyed by profile name.
    std::map<std::string, std::shared_ptr<Terminal>> terminals(ErrorHandler& error) const;
    // The terminal of any profile name, automatic names included; null when absent.
    std::shared_ptr<Terminal> terminal(const std::string& profile_name, ErrorHandler& error) const;

    AxisAlignedProperties axis_aligned_properties() const;

    // One straight path per profile from the port center along the input direction over
    // `length` (negative: backwards), in profile name order.
    std::vector<std::pair<Layer, std::shared_ptr<Path>>> extension_paths(int64_t length,
                                                                         ErrorHandler& error) const;

    // SVG fragment; empty when the configuration hides this kind of port.
    std::string to_svg(const std::string& name, bool top_level) const;

    std::string to_string(bool repr) const override;

    // Tag, fields, then the port specification once per memo (by index) with its record bytes;
    // false when the port specification cannot be serialised.
    bool append_content_key(std::string& bytes, ContentKeyMemo& memo) const override;

    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Port>& port, ErrorHandler& error);
    static std::shared_ptr<Port> read_record(VtzStream& stream, ErrorHandler& error);

    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Port>& port,
                        ErrorHandler& error);
    static std::shared_ptr<Port> from_json(Store& store, const nlohmann::json& value,
                                           ErrorHandler& error);
};

// The Python constructor's form.
std::shared_ptr<Port> make_port(Vector2i center, double input_direction, int64_t bend_radius,
                                std::shared_ptr<PortSpec> spec, bool extended, bool inverted);

// The port grid rule for a point and a direction, with grid g.
Vector2i snap_port_center(Vector2i center, double input_direction, int64_t grid);

}  // namespace ostra
