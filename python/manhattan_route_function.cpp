// The `_route` module function: a route component filled with straight, bend and S-bend
// sections from Python factories along a Manhattan path between its two ports.

#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "core/units.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/py_ref.hpp"
#include "python/types.hpp"
#include "routing/router/optical_router.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace veltrane {

namespace {

using ostra::Port;
using ostra::Vector2i;

// Deeper than any finishing construction; a leg that still has not finished never would.
constexpr int max_leg_depth = 64;

// Section kinds; they also select the factory and kwargs dict in section.
enum SectionKind : int { straight_kind = 0, bend_kind = 1, s_bend_kind = 2 };

// Cache key for one generated section. Fields a kind does not use stay zero: a straight keys on
// length only and a bend on angle only.
struct SectionKey {
    int kind;
    int64_t length;
    int64_t offset;
    double angle;
    // The angle is compared by its bit pattern, which gives an exact total order. 0.0 and -0.0, or
    // two angles one ulp apart, are separate entries.
    friend bool operator<(const SectionKey& a, const SectionKey& b) {
        return std::tuple{a.kind, a.length, a.offset, std::bit_cast<int64_t>(a.angle)} <
               std::tuple{b.kind, b.length, b.offset, std::bit_cast<int64_t>(b.angle)};
    }
};

// Rounds up to a multiple of the grid; e.g. with grid 5, 12 becomes 15 and -12 becomes -10.
int64_t ceil_to_grid(double value) {
    const double g = double(ostra::config.grid);
    return int64_t(std::ceil(value / g)) * ostra::config.grid;
}

// Succeeds only when direction is within 1e-16 of a multiple of 90, and stores the quarter-turn
// count reduced to 0..3; e.g. 270 and -90 both give k=3.
bool quarter_turns(double direction, int& k) {
    const long long q = std::llround(direction / 90.0);
    if (!(std::fabs(double(q) * 90.0 - direction) < 1e-16)) return false;
    k = int(((q % 4) + 4) % 4);
    return true;
}

// Forward and left components of a vector for a heading.
std::pair<int64_t, int64_t> components(Vector2i d, int k) {
    // k counts quarter turns counterclockwise from the +x heading; e.g. with k=1 (heading +y),
    // d=(3,5) gives forward 5 and left -3.
    switch (k) {
        case 0: return {d.x(), d.y()};
        case 1: return {d.y(), -d.x()};
        case 2: return {-d.x(), -d.y()};
        default: return {-d.y(), d.x()};
    }
}

// Builds the route inside one component. The front end grows from port n1 and the back end from
// port n2, and each section joins through the port of the same name until the two ends meet.
struct ManhattanRoute {
    std::shared_ptr<ostra::Component> route;
    std::string n1, n2;
    // Bend radius in database units.
    int64_t r = 0;
    // Borrowed from the argument tuple of route_function, which outlives this object.
    PyObject *straight_fn, *straight_kwargs, *bend_fn, *bend_kwargs, *s_bend_fn, *s_bend_kwargs;
    // Owns one reference per distinct section, so identical pieces are created once and then
    // reused.
    std::map<SectionKey, PyRef> cache;
    // Cached bends of 90 and -90 degrees, set before any leg runs and shared by all legs.
    PyObject* left = nullptr;
    PyObject* right = nullptr;

    // S-bend length for a sideways move h.
    int64_t s_length(int64_t h) const {
        // Computes sqrt(h·|4r−h|) rounded up to the grid; e.g. with r=10, h=4 and grid 1 this
        // gives sqrt(144)=12.
        return ceil_to_grid(std::sqrt(double(h) * std::fabs(double(4 * r - h))));
    }

    // Borrowed reference to the cached or new section; null with the Python error set.
    PyObject* section(SectionKey key) {
        // The borrowed pointer stays valid as long as the cache holds its reference.
        if (auto it = cache.find(key); it != cache.end()) return it->second.get();
        PyObject* fn = key.kind == straight_kind ? straight_fn : key.kind == bend_kind ? bend_fn : s_bend_fn;
        PyObject* kwargs =
            key.kind == straight_kind ? straight_kwargs : key.kind == bend_kind ? bend_kwargs : s_bend_kwargs;
        // Writes into the caller's kwargs dict itself, so each new section overwrites the values
        // left by the previous one. Lengths and offsets are passed in micrometres.
        auto set = [&](const char* name, double value) {
            PyRef number(PyFloat_FromDouble(value));
            return number && PyDict_SetItemString(kwargs, name, number.get()) == 0;
        };
        bool ok = key.kind == bend_kind ? set("angle", key.angle)
                                        : set("length", ostra::to_micrometres(key.length));
        if (ok && key.kind == s_bend_kind) ok = set("offset", ostra::to_micrometres(key.offset));
        if (!ok) return nullptr;
        // Factories are called with keyword arguments only.
        PyRef empty(PyTuple_New(0));
        if (!empty) return nullptr;
        PyRef result(PyObject_Call(fn, empty.get(), kwargs));
        if (!result) return nullptr;
        if (!PyObject_TypeCheck(result.get(), &component_type)) {
            const char* name = key.kind == straight_kind ? "straight_fn" : key.kind == bend_kind ? "bend_fn" : "s_bend_fn";
            PyErr_Format(PyExc_TypeError, "Expected Component instance from '%s' call.", name);
            return nullptr;
        }
        PyObject* borrowed = result.get();
        // The result is stored only after the type check, so a failed call leaves nothing in the
        // cache.
        cache.emplace(key, std::move(result));
        return borrowed;
    }

    // Adds a reference to section_object and connects it to port: its n1 port at the front, its n2
    // port at the back. On success, port becomes the reference's other port, the new open end. On
    // failure it returns false with a Python error set.
    bool attach(PyObject* section_object, bool at_back, Port& port) {
        auto core = component_from_python(section_object);
        if (!core) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Route section is not initialized.");
            return false;
        }
        auto reference = ostra::make_reference(core);
        route->references.push_back(reference);
        const std::string& joined = at_back ? n2 : n1;
        const std::string& loose = at_back ? n1 : n2;
        if (!core->ports.contains(joined)) {
            PyErr_Format(PyExc_RuntimeError, "Expected a port with name '%s' in route section.", joined.c_str());
            return false;
        }
        // Errors from connect go to this local handler and are not raised here.
        ostra::ErrorHandler local;
        reference->connect(joined, port, 0, local);
        auto ports = reference->get_ports(loose);
        if (ports.size() != 1) {
            PyErr_Format(PyExc_RuntimeError, "Expected a port with name '%s' in route section.", loose.c_str());
            return false;
        }
        // Copies the loose port, so later sections join the new end.
        port = *ports.front();
        return true;
    }

    // A length of zero or less adds nothing and succeeds, so callers can pass a computed remainder
    // such as a - r directly.
    bool straight(int64_t length, bool at_back, Port& port) {
        if (length <= 0) return true;
        PyObject* s = section({straight_kind, length, 0, 0.0});
        return s && attach(s, at_back, port);
    }

    // S-bends are only added at the front end.
    bool s_bend(int64_t length, int64_t offset, Port& port) {
        if (length <= 0) return true;
        PyObject* s = section({s_bend_kind, length, offset, 0.0});
        return s && attach(s, false, port);
    }

    // A route port that is missing or null is skipped.
    void set_extended(const std::string& name, bool value) {
        if (auto it = route->ports.find(name); it != route->ports.end() && it->second)
            it->second->extended = value;
    }

    // Joins front to back by adding sections at either end and recursing until one construction
    // closes the gap. The final open ends go into final_front and final_back. single_leg allows
    // changes to the route ports' extended flags.
    bool leg(Port front, Port back, bool single_leg, Port& final_front, Port& final_back, int depth);
};

bool ManhattanRoute::leg(Port front, Port back, bool single_leg, Port& final_front,
                         Port& final_back, int depth) {
    if (depth > max_leg_depth) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Routing could not connect the ports: their positions and directions do "
                        "not lead into each other.");
        return false;
    }
    int k, j;
    // k is the heading at the front end; j comes from back's direction the same way. Both are
    // quarter-turn counts.
    if (!quarter_turns(front.input_direction + 180.0, k) ||
        !quarter_turns(back.input_direction + 180.0, j)) {
        PyErr_SetString(PyExc_ValueError, "Internal routing received non-manhattan port direction.");
        return false;
    }
    const Vector2i d = back.center - front.center;
    // Expresses d in the front's frame: fwd is the distance ahead and lat the distance to the
    // left. toward is the bend that turns to the side back lies on.
    const auto [fwd, lat] = components(d, k);
    PyObject* toward = lat > 0 ? left : right;
    PyObject* away = lat > 0 ? right : left;
    // Passing copies lets the recursive call write its results straight into this frame's front
    // and back without aliasing its own inputs. The terminal ends are then handed up.
    auto recurse = [&] {
        Port f = front, b = back;
        if (!leg(f, b, false, front, back, depth + 1)) return false;
        final_front = front;
        final_back = back;
        return true;
    };
    auto done = [&] {
        final_front = front;
        final_back = back;
        return true;
    };
    // Remaining gap along one coordinate axis.
    auto rest = [&](int axis) { return std::llabs(back.center[axis] - front.center[axis]); };
    const int64_t r2 = 2 * r;
    const int64_t G = ostra::config.grid;
    // With equal headings, the path must turn around before it can meet back.
    if (j == k) {  // reverse
        if (lat != 0 && std::llabs(lat) < r2) {
            // h is half the shortfall of |lat| below 2r, rounded up to the grid; e.g. r=10, lat=6,
            // grid 1 gives h=7, under_root=33·7=231 and an S-bend length of 16.
            const int64_t h = ceil_to_grid(double(r2 - std::llabs(lat)) * 0.5);
            const double under_root = double(4 * r - h) * double(h);
            // A coarse grid can push h above 4r and make the product negative. The negated test
            // also rejects NaN.
            if (!(under_root >= 0.0)) {
                PyErr_SetString(PyExc_ValueError,
                                "The configured grid is too coarse for the bend radius: the S bend "
                                "length is not defined.");
                return false;
            }
            // Adds a straight of fwd (when positive), then an S-bend with offset opposite in sign
            // to lat, then a U-turn made of two toward bends.
            return straight(fwd, false, front) &&
                   s_bend(ceil_to_grid(std::sqrt(under_root)), lat > 0 ? -h : h, front) &&
                   attach(toward, false, front) && attach(toward, false, front) && recurse();
        }
        // With |lat| at least 2r, the front turns toward back when back is level or behind;
        // otherwise the back end turns.
        if (lat != 0 && fwd <= 0) return attach(toward, false, front) && recurse();
        if (lat != 0) return attach(toward, true, back) && recurse();
        // Aligned (lat 0) but closer than 2r: one bend is added at each end, in opposite senses.
        if (std::llabs(fwd) < r2) {
            if (!attach(fwd > 0 ? left : right, false, front) ||
                !attach(fwd > 0 ? right : left, true, back))
                return false;
            if (single_leg) set_extended(fwd > 0 ? n2 : n1, false);
            return recurse();
        }
        // Aligned and at least 2r apart: a U-turn of two bends is added at the front when back is
        // behind it, and at the back otherwise.
        if (fwd <= 0) {
            if (!attach(left, false, front) || !attach(left, false, front)) return false;
            if (single_leg) set_extended(n1, false);
            return recurse();
        }
        if (!attach(right, true, back) || !attach(right, true, back)) return false;
        if (single_leg) set_extended(n2, false);
        return recurse();
    }
    // Reached when the headings are opposite, j = k+2 mod 4.
    if ((j - k + 4) % 2 == 0) {  // straight through
        // axis is 0 when the front heads along x and 1 when it heads along y.
        const int axis = k % 2;
        const int64_t alat = std::llabs(lat);
        // S is the S-bend length for the lateral offset; it is 0 when lat is 0.
        const int64_t S = s_length(alat);
        const int64_t width = front.spec ? front.spec->width : 0;
        // With room for full bends in both directions, the route turns toward back, crosses, turns
        // back and runs straight for the rest.
        if (fwd >= r2 && alat >= r2)
            return attach(toward, false, front) && straight(alat - r2, false, front) &&
                   attach(away, false, front) && straight(rest(axis), false, front) && done();
        // A lateral gap of at least 4r with too little forward room gets a toward bend at the
        // front and an away bend at the back, and then recurses.
        if (alat >= 4 * r) return attach(toward, false, front) && attach(away, true, back) && recurse();
        if (fwd >= S && lat == 0) return straight(rest(axis), false, front) && done();
        // Keeps a separate straight only when it would exceed two grid steps. Otherwise a single
        // S-bend is stretched over all of fwd; e.g. with S=12, fwd=14 and grid 1, the result is
        // one 14-long S-bend.
        if (fwd >= S && fwd - S > 2 * G)
            return s_bend(S, lat, front) && straight(rest(axis), false, front) && done();
        if (fwd >= S) return s_bend(fwd, lat, front) && done();
        // When back is too close behind or sideways, a U-turn is added at the back and the leg
        // recurses.
        if ((alat < r2 || fwd > -S) && fwd > -r2) {
            if (!attach(toward, true, back) || !attach(toward, true, back) || !recurse()) return false;
            if (single_leg) set_extended(n2, false);
            return true;
        }
        // Otherwise U-turns are added at both ends. For a single leg, both ports are marked
        // extended only when |lat| is at least width + 2r.
        if (!attach(toward, false, front) || !attach(toward, false, front) ||
            !attach(away, true, back) || !attach(away, true, back) || !recurse())
            return false;
        if (single_leg) {
            set_extended(n1, alat >= width + r2);
            set_extended(n2, alat >= width + r2);
        }
        return true;
    }
    // turn
    const int64_t a = fwd;
    // arrival is the heading the route must have on reaching back. b is the distance still to go
    // along arrival, and a the distance along the front heading.
    const int arrival = (j + 2) % 4;
    const int64_t b = components(d, arrival).first;
    // need is left when arrival lies one quarter turn counterclockwise of k.
    PyObject* need = (j - k + 4) % 4 == 3 ? left : right;
    PyObject* opposite = need == left ? right : left;
    const int arrival_axis = arrival % 2;
    // When a and b are both at least r, the route is straight, one bend, straight; e.g. with r=10
    // and a=30, the first straight is 20.
    if (a >= r && b >= r)
        return straight(a - r, false, front) && attach(need, false, front) &&
               straight(rest(arrival_axis), false, front) && done();
    // One end turns first when the other direction leaves room for an S-bend to absorb the offset.
    // The back end is tried before the front.
    if (b >= -r && a >= r + s_length(std::llabs(b - r))) return attach(need, true, back) && recurse();
    if (a >= -r && b >= r + s_length(std::llabs(a - r))) return attach(need, false, front) && recurse();
    // Both distances are ahead but too short for one bend, so opposite bends are added at both
    // ends.
    if (a >= 0 && b >= 0) return attach(opposite, false, front) && attach(opposite, true, back) && recurse();
    // With back behind the front heading, a straight of a+r is added (only when a > -r), then an
    // opposite bend.
    if (a < 0) {
        if (!straight(a + r, false, front) || !attach(opposite, false, front) || !recurse()) return false;
        if (single_leg) {
            if (b < 0) {
                set_extended(n2, false);
            } else {
                set_extended(n1, false);
                set_extended(n2, true);
            }
        }
        return true;
    }
    // Here a ≥ 0 and b < 0: the back end backs off by b+r and turns around with two opposite
    // bends.
    if (!straight(b + r, true, back) || !attach(opposite, true, back) ||
        !attach(opposite, true, back) || !recurse())
        return false;
    if (single_leg) {
        set_extended(n1, true);
        set_extended(n2, false);
    }
    return true;
}

// The automatic direction of travel through a waypoint; false with ValueError.
bool waypoint_direction(const Port& front, Vector2i w, Vector2i next, int64_t r, int64_t s_of_lw,
                        double& direction) {
    int k;
    if (!quarter_turns(front.input_direction + 180.0, k)) {
        PyErr_SetString(PyExc_ValueError, "Internal routing received non-manhattan port direction.");
        return false;
    }
    // Computes the waypoint's offset from the front (fw, lw) and the next point's offset from the
    // waypoint (fn, ln), both in the front's frame.
    const auto [fw, lw] = components(w - front.center, k);
    const auto [fn, ln] = components(next - w, k);
    // same holds when the next point continues to the side on which the waypoint lies.
    const bool same = (lw > 0 && ln > 0) || (lw < 0 && ln < 0);
    // The result is one of three headings: keep the current one, turn toward the waypoint's side,
    // or reverse.
    const double keep = 90.0 * k;
    const double turn = lw > 0 ? 90.0 * k + 90.0 : 90.0 * k - 90.0;
    const double reverse = 90.0 * k + 180.0;
    const int64_t alw = std::llabs(lw);
    // Three bands: the waypoint is within r sideways with room for an S-bend; the waypoint is at
    // least r both ahead and sideways; or it is too close. In the last band the route reverses
    // unless |lw| ≥ 3r, fn ≥ 0 and same all hold.
    if (alw < r && fw >= s_of_lw) direction = (same && fw >= r && fn <= r) ? turn : keep;
    else if (fw >= r && alw >= r)
        direction = (same || fn < r) ? turn : (fw > 2 * r && (alw > 2 * r || fw < s_of_lw)) ? turn : keep;
    else direction = (alw >= 3 * r && fn >= 0 && same) ? turn : reverse;
    return true;
}

// Formats a point in micrometres.
void write_point(char* buffer, std::size_t size, Vector2i p) {
    std::snprintf(buffer, size, "(%g, %g)", ostra::to_micrometres(p.x()),
                  ostra::to_micrometres(p.y()));
}

bool warn_if_loose(const Port& front, const Port& back) {
    // Returns false only when the warning is raised as an exception; stacklevel 3 points the
    // warning past the module function's caller.
    if (Port::is_connected_to(front, back)) return true;
    char a[64], b[64], message[256];
    write_point(a, sizeof(a), front.center);
    write_point(b, sizeof(b), back.center);
    std::snprintf(message, sizeof(message),
                  "Routing unable to connect the required ports. Disconnection between ports at %s "
                  "and %s.",
                  a, b);
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 3) == 0;
}

}  // namespace

// Takes a component, a radius, waypoints as (x, y, direction) triples, and three factory and
// kwargs pairs. It fills the component with section references between its two ports and returns
// the same component.
PyObject* route_function(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) != 9) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 9 arguments.");
        return nullptr;
    }
    auto arg = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(args, i); };
    PyObject* component_object = arg(0);
    auto route = PyObject_TypeCheck(component_object, &component_type)
                     ? component_from_python(component_object)
                     : nullptr;
    if (!route) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return nullptr;
    }
    // Exactly two ports are required; n1 and n2 follow the port map's iteration order.
    if (route->ports.size() != 2) {
        PyErr_SetString(PyExc_TypeError, "Component expected to have 2 ports.");
        return nullptr;
    }
    ManhattanRoute m;
    m.route = route;
    m.n1 = route->ports.begin()->first;
    m.n2 = std::next(route->ports.begin())->first;
    const Port& p1 = *route->ports.at(m.n1);
    const Port& p2 = *route->ports.at(m.n2);
    // After the flip, front.input_direction + 180 equals p1's own input direction, which is the
    // heading leg reads.
    Port front = p1;
    front.input_direction -= 180.0;
    front.inverted = !front.inverted;
    Port back0 = p2;
    back0.input_direction -= 180.0;
    back0.inverted = !back0.inverted;
    const double radius = PyFloat_AsDouble(arg(1));
    if (radius == -1.0 && PyErr_Occurred()) {
        PyErr_SetString(PyExc_TypeError, "Argument 'radius' must be a float.");
        return nullptr;
    }
    // The radius is stored in database units; zero is accepted.
    m.r = std::llround(radius * ostra::database_units_per_micrometre);
    if (m.r < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'radius' cannot be negative.");
        return nullptr;
    }
    auto waypoints = parse_point3_list(arg(2), "waypoints", true);
    if (PyErr_Occurred()) return nullptr;
    m.straight_fn = arg(3);
    m.straight_kwargs = arg(4);
    m.bend_fn = arg(5);
    m.bend_kwargs = arg(6);
    m.s_bend_fn = arg(7);
    m.s_bend_kwargs = arg(8);
    const char* const names[6] = {"straight_fn", "straight_kwargs", "bend_fn",
                                  "bend_kwargs", "s_bend_fn",       "s_bend_kwargs"};
    // Even offsets must be callables and odd offsets dicts.
    for (int i = 0; i < 6; ++i) {
        const bool ok = i % 2 == 0 ? PyCallable_Check(arg(3 + i)) : PyDict_Check(arg(3 + i));
        if (!ok) {
            PyErr_Format(PyExc_ValueError, i % 2 == 0 ? "Argument '%s' must be callable."
                                                      : "Argument '%s' must be a dictionary.",
                         names[i]);
            return nullptr;
        }
    }
    // Returns the deviation from the nearest multiple of 90, in (-45, 45]; e.g. 100 gives 10, 140
    // gives -40 and -50 gives 40.
    auto alignment = [](double direction) {
        double e = std::fmod(direction, 90.0);
        if (e > 45.0) e -= 90.0;
        else if (e <= -45.0) e += 90.0;
        return e;
    };
    const double e1 = alignment(p1.input_direction);
    // A port direction that is not a multiple of 90 first gets a corrective bend of that
    // deviation: -e1 at the front and +e2 at the back.
    if (std::fabs(e1) >= 1e-16) {
        PyObject* s = m.section({bend_kind, 0, 0, -e1});
        if (!s || !m.attach(s, false, front)) return nullptr;
    }
    const double e2 = alignment(p2.input_direction);
    if (std::fabs(e2) >= 1e-16) {
        PyObject* s = m.section({bend_kind, 0, 0, e2});
        if (!s || !m.attach(s, true, back0)) return nullptr;
    }
    m.left = m.section({bend_kind, 0, 0, 90.0});
    if (!m.left) return nullptr;
    m.right = m.section({bend_kind, 0, 0, -90.0});
    if (!m.right) return nullptr;
    // Overwritten by each successful leg.
    Port final_front({0, 0}, 0, front.spec, false, 0.0, false);
    Port final_back = final_front;
    for (std::size_t i = 0; i < waypoints.size(); ++i) {
        const Vector2i w{std::llround(waypoints[i][0] * ostra::database_units_per_micrometre),
                         std::llround(waypoints[i][1] * ostra::database_units_per_micrometre)};
        double z = waypoints[i][2];
        // A negative direction asks for an automatic choice based on the next waypoint, or on the
        // back port for the last waypoint.
        if (z < 0) {
            const Vector2i next = i + 1 < waypoints.size()
                                      ? Vector2i{std::llround(waypoints[i + 1][0] *
                                                              ostra::database_units_per_micrometre),
                                                 std::llround(waypoints[i + 1][1] *
                                                              ostra::database_units_per_micrometre)}
                                      : back0.center;
            int k;
            int64_t s_lw = 0;
            // If the front direction is not a multiple of 90, s_lw stays 0 and waypoint_direction
            // reports the error.
            if (quarter_turns(front.input_direction + 180.0, k))
                s_lw = m.s_length(std::llabs(components(w - front.center, k).second));
            if (!waypoint_direction(front, w, next, m.r, s_lw, z)) return nullptr;
        }
        // Each waypoint becomes a port with heading z and the opposite inversion, so a leg can end
        // on it as on a real port.
        Port waypoint(w, 0, front.spec, false, z, !front.inverted);
        if (!m.leg(front, waypoint, false, final_front, final_back, 0)) return nullptr;
        // Each leg is checked on its own: a leg that stays unconnected only warns, and routing
        // continues.
        if (!warn_if_loose(final_front, final_back)) return nullptr;
        // The next leg starts at the waypoint with heading z.
        front.set_center(waypoint.center);
        front.input_direction = z + 180.0;
        front.inverted = !waypoint.inverted;
    }
    // Only a route without waypoints is a single leg, so only then are the ports' extended flags
    // adjusted.
    if (!m.leg(front, back0, waypoints.empty(), final_front, final_back, 0)) return nullptr;
    if (!warn_if_loose(final_front, final_back)) return nullptr;
    // Returns the same component, with a new reference for the caller.
    Py_INCREF(component_object);
    return component_object;
}

const char route_doc[] = "_route(*args)\n--\n\nInternal use.";

}  // namespace veltrane
