#pragma once

#include <Python.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "core/vector.hpp"
#include "routing/batch/batch_router.hpp"
#include "routing/builder/route_builder.hpp"

namespace ostra {
class Component;
class PortSpec;
}  // namespace ostra

namespace veltrane {

// Key of one section request. The port specification is held, so its identity stays valid
// (never reused by another object) while the entry lives.
struct RouteSectionKey {
    int64_t length = 0;
    int64_t offset = 0;
    int64_t endpoint_x = 0;
    int64_t endpoint_y = 0;
    uint8_t kind = 0;
    std::shared_ptr<ostra::PortSpec> port_spec;

    friend bool operator<(const RouteSectionKey& a, const RouteSectionKey& b) {
        return std::tuple{a.length, a.offset, a.endpoint_x, a.endpoint_y, a.kind,
                          reinterpret_cast<uintptr_t>(a.port_spec.get())} <
               std::tuple{b.length, b.offset, b.endpoint_x, b.endpoint_y, b.kind,
                          reinterpret_cast<uintptr_t>(b.port_spec.get())};
    }
};

using RouteFactoryCache = std::map<RouteSectionKey, std::shared_ptr<ostra::Component>>;

// Calls a Python section factory with a copy of `kwargs` plus "endpoint" (or "length"),
// "offset" (when given) and "port_spec", in micrometres; caches successful results. On failure
// throws PythonExceptionPending with the Python exception set ("Route section factory must
// return a Component instance." for a result of another type), and so it does when called with
// an exception already pending: the routing call stops with that exception wherever the core
// asked for the section. `factory` and `kwargs` are borrowed.
std::shared_ptr<ostra::Component> route_section_from_factory(
    PyObject* factory, PyObject* kwargs, const std::shared_ptr<ostra::PortSpec>& spec,
    int64_t length, int64_t offset, bool has_offset, std::optional<ostra::Vector2i> endpoint,
    RouteFactoryCache& cache);

// The three factories handed to the core.
ostra::StraightFactory straight_section(PyObject* factory, PyObject* kwargs,
                                        std::shared_ptr<RouteFactoryCache> cache);
ostra::RouteSBendFactory s_bend_section(PyObject* factory, PyObject* kwargs,
                                        std::shared_ptr<RouteFactoryCache> cache);
// Length 2R for |offset| >= 2R, else the grid-rounded run of two arcs of radius R.
ostra::SectionFactory router_s_bend(PyObject* factory, PyObject* kwargs,
                                    std::shared_ptr<ostra::PortSpec> spec, int64_t radius,
                                    std::shared_ptr<RouteFactoryCache> cache);

// Prints "\rRouting: round ..." at most every 500 ms after its first second.
ostra::BatchProgressSink route_progress_callback();

}  // namespace veltrane
