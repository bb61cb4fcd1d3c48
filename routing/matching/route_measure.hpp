#pragma once

#include <functional>
#include <map>
#include <memory>

#include "routing/matching/insert_planning.hpp"
#include "routing/router/optical_router.hpp"

namespace ostra {

class Component;
struct ErrorHandler;

// Measures the placed pieces of a matching group's routes: `measure` gives the measure of a
// component, `index_x` and `index_y` the measure of one micrometre of straight along x and y.
// Pieces running along y are measured on a turned copy when the two indices differ; the copies
// are kept for the life of the measurer.
struct Measurer {
    std::function<double(const std::shared_ptr<Component>&)> measure;
    double index_x = 1.0;
    double index_y = 1.0;
    std::map<const Component*, std::shared_ptr<Component>> turned;
};

// 0 for no component.
double measure_component(Measurer& measurer, const std::shared_ptr<Component>& component,
                         bool vertical);

// Measure of the connection from `from` to `to`: a straight (length times the index of its
// axis) or an S-bend from the factory, measured by the measurer.
bool measure_leg(const Port& from, const Port& to, Measurer& measurer,
                 const RouteSBendFactory& s_bend_factory, double index_x, double index_y,
                 double& length, ErrorHandler& error);

// Walks the route from its source port to its target port, filling `measure` (given fresh):
// total, 90-degree bend count, the ports passed and the legs between them. False with the error
// reported; the measure is then partly filled.
bool measure_route(const OpticalRouterResult& result, const OpticalRouter::PortNames& port_names,
                   Measurer& measurer, const RouteSBendFactory& s_bend_factory, double index_x,
                   double index_y, RouteMeasure& measure, ErrorHandler& error);

}  // namespace ostra
