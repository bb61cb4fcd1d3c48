// Route-section factories over Python callables, and the routing progress line.

#include "python/route_sections.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/config_data.hpp"
#include "core/units.hpp"
#include "python/component_object.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"

namespace veltrane {

// Builds the cache key first and returns a cached component when the same request was made before,
// so each distinct section reaches Python once per cache. Otherwise the factory is called with
// keyword arguments only, and its Component is stored under the key.
std::shared_ptr<ostra::Component> route_section_from_factory(
    PyObject* factory, PyObject* kwargs, const std::shared_ptr<ostra::PortSpec>& spec,
    int64_t length, int64_t offset, bool has_offset, std::optional<ostra::Vector2i> endpoint,
    RouteFactoryCache& cache) {
    RouteSectionKey key;
    key.length = length;
    // Unused fields stay zero, so two requests of the same kind compare equal field by field.
    key.offset = has_offset ? offset : 0;
    if (endpoint) {
        key.endpoint_x = endpoint->x();
        key.endpoint_y = endpoint->y();
    }
    // Bit 1 marks an offset, bit 2 an endpoint: a straight is kind 2 and an S bend kind 1, so a
    // zero-length S bend and a straight to (0, 0) get different keys.
    key.kind = uint8_t((has_offset ? 1 : 0) | (endpoint ? 2 : 0));
    key.port_spec = spec;
    // A cache hit is returned even with an exception pending; only a fresh factory call is
    // refused.
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    // A Python failure stops the routing call at once, with the exception it raised: the core
    // would take a missing section for a section that cannot be made and route on.
    if (PyErr_Occurred()) throw PythonExceptionPending();
    PyRef arguments(PyDict_Copy(kwargs));
    if (!arguments) throw PythonExceptionPending();
    // Takes ownership of the new value; a null value, from a failed build, makes it return false
    // with the builder's exception set.
    auto set = [&](const char* name, PyObject* value) {
        PyRef held(value);
        return held && PyDict_SetItemString(arguments.get(), name, held.get()) == 0;
    };
    // Integer lengths and coordinates are handed to Python in micrometres through
    // ostra::to_micrometres.
    bool ok = endpoint ? set("endpoint", Py_BuildValue("(dd)", ostra::to_micrometres(endpoint->x()),
                                                       ostra::to_micrometres(endpoint->y())))
                       : set("length", PyFloat_FromDouble(ostra::to_micrometres(length)));
    if (ok && has_offset) ok = set("offset", PyFloat_FromDouble(ostra::to_micrometres(offset)));
    if (ok) ok = set("port_spec", port_spec_to_python(spec));
    if (!ok) throw PythonExceptionPending();
    PyRef empty(PyTuple_New(0));
    if (!empty) throw PythonExceptionPending();
    PyRef result(PyObject_Call(factory, empty.get(), arguments.get()));
    if (!result) throw PythonExceptionPending();
    std::shared_ptr<ostra::Component> component;
    if (PyObject_TypeCheck(result.get(), &component_type)) component = component_from_python(result.get());
    if (!component) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Route section factory must return a Component instance.");
        throw PythonExceptionPending();
    }
    // Only successful results are cached; a failure throws before this point, so the same request
    // calls the factory again next time.
    cache.emplace(std::move(key), component);
    return component;
}

ostra::StraightFactory straight_section(PyObject* factory, PyObject* kwargs,
                                        std::shared_ptr<RouteFactoryCache> cache) {
    // The borrowed factory and kwargs pointers are copied into the closure and the cache is
    // shared, so both Python objects must outlive the returned factory.
    return [=](ostra::Vector2i endpoint, const std::shared_ptr<ostra::PortSpec>& spec,
               ostra::ErrorHandler&) {
        return route_section_from_factory(factory, kwargs, spec, 0, 0, false, endpoint, *cache);
    };
}

ostra::RouteSBendFactory s_bend_section(PyObject* factory, PyObject* kwargs,
                                        std::shared_ptr<RouteFactoryCache> cache) {
    return [=](int64_t length, int64_t offset, const std::shared_ptr<ostra::PortSpec>& spec,
               ostra::ErrorHandler&) {
        return route_section_from_factory(factory, kwargs, spec, length, offset, true,
                                          std::nullopt, *cache);
    };
}

ostra::SectionFactory router_s_bend(PyObject* factory, PyObject* kwargs,
                                    std::shared_ptr<ostra::PortSpec> spec, int64_t radius,
                                    std::shared_ptr<RouteFactoryCache> cache) {
    // The section length follows from the offset: 2R when |offset| is at least 2R, else sqrt((4R -
    // d) d) rounded up to the grid. With R = 10 and d = 4, sqrt(36 × 4) = 12, which a grid of 5
    // rounds up to 15; with d = 25 the length is 20.
    return [=](int64_t offset) {
        const int64_t d = std::llabs(offset);
        int64_t length;
        if (d >= 2 * radius) {
            length = 2 * radius;
        } else {
            const double g = double(ostra::current_grid());
            length = int64_t(g * std::ceil(std::sqrt(double(4 * radius - d) * double(d)) / g));
        }
        return route_section_from_factory(factory, kwargs, spec, length, offset, true,
                                          std::nullopt, *cache);
    };
}

namespace {

// Number of decimal digits of |value|, at least 1: 0 gives 1 and 12345 gives 5. Used as printf
// field widths.
int digits(int64_t value) {
    int count = 1;
    for (value = value < 0 ? -value : value; value >= 10; value /= 10) ++count;
    return count;
}

// Lives behind the shared_ptr of the returned sink, so timing and widths persist across calls.
// Field widths only grow, so the line keeps its alignment as counts shrink.
struct ProgressPrinter {
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds interval{500};
    Clock::time_point next_report = Clock::now() + std::chrono::seconds(1);
    int count_width = 1;
    int spinner = 0;
    int round_width = 1;
    bool printed = false;

    void operator()(const ostra::BatchRouterProgress& p) {
        const Clock::time_point now = Clock::now();
        // Before the next report time only a finished report gets through, and only if a line was
        // already printed; a run that finishes within a second of the sink's creation prints
        // nothing.
        if (now < next_report && (!p.finished || !printed)) return;
        const bool reschedule = !p.finished;
        // Counts are clamped: negatives become 0 and done never exceeds total.
        const int total = std::max(p.total, 0);
        const int done = std::min(std::max(p.done, 0), total);
        const int remaining = std::max(p.remaining, 0);
        spinner = (spinner + 1) % 4;
        if (reschedule) next_report = now + interval;
        count_width = std::max(count_width, digits(total));
        round_width = std::max(round_width, digits(p.round));
        printed = true;
        static const char* const spinners[4] = {"-", "\\", "|", "/"};
        // The finished report ends the line with a newline; every other report ends with the next
        // spinner character and is overwritten by the carriage return of the following one.
        const char* tail = p.finished ? " \n" : spinners[spinner];
        // Called with the interpreter lock held, or from a search that gave it up.
        const bool held = PyGILState_Check();
        // The lock is released around printing and the short sleep so other Python threads can run
        // meanwhile; when called without the lock, nothing is saved or restored.
        PyThreadState* saved = held ? PyEval_SaveThread() : nullptr;
        std::printf("\rRouting: round %*d, %*d/%*d nets (%*d remaining) %s", round_width, p.round,
                    count_width, done, count_width, total, count_width, remaining, tail);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (held) PyEval_RestoreThread(saved);
    }
};

}  // namespace

ostra::BatchProgressSink route_progress_callback() {
    auto printer = std::make_shared<ProgressPrinter>();
    // Each call makes its own printer, so separate routing calls share no timing or widths.
    return [printer](const ostra::BatchRouterProgress& p) { (*printer)(p); };
}

}  // namespace veltrane
