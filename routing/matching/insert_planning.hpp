#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "routing/matching/insert_sizing.hpp"
#include "routing/router/route_result.hpp"
#include "technology/port.hpp"

namespace ostra {

// One connection between consecutive pieces of a route: its measure, the index in the route's
// `ports` of the port it starts from (it ends at the next one) and the path event it leads into.
struct RouteLeg {
    double length = 0.0;
    uint64_t port = 0;
    uint64_t event = 0;
};

// The measure of one routed net and the ports and legs passed on the way.
struct RouteMeasure {
    double total = 0.0;
    int32_t bends = 0;
    std::vector<Port> ports;
    std::vector<RouteLeg> legs;
};

// Where and how deep an insert goes on one leg of a route (micrometres; `depth` signed by side).
struct InsertPlan {
    bool handled = false;
    std::string notes;
    uint64_t leg = 0;
    InsertKind kind = InsertKind::Trombone;
    int32_t loops = 1;
    double depth = 0.0;
    double center = 0.0;
    double leg_start = 0.0;
    double leg_end = 0.0;
    double clearance = 0.0;
    double baseline = 0.0;
    double width = 0.0;
    double spacing = 0.0;
    int32_t vertical = 0;
};

// A trombone or staircase on the longest inner leg that holds it, its depth sized to `deficit`
// on the grid; for a shallow dip only the leg is chosen. Legs are compared by their length in
// micrometres, whatever the group's measure.
InsertPlan plan_insert(const RouteMeasure& measure, InsertKind kind, int32_t loops,
                       const BendModel& model, double deficit, double width, double spacing);

// The insert that carries exactly `bends` bends (4k: k trombone loops, 6: a staircase).
InsertPlan plan_insert_for_bends(const RouteMeasure& measure, int32_t bends,
                                 const BendModel& model, double target, double spacing);

class OpticalRouter;
struct ErrorHandler;

// Places a planned insert: `output` becomes a copy of `route` with the insert's bend events (or
// the two S-bend events of a shallow dip) spliced in before the event its leg leads into. Errors
// ("Cannot apply an insert that was not planned.", "Cannot open the access connection of a
// route.", "Cannot place an insert corner.", "Cannot place a shallow insert.") leave `output`
// untouched.
bool apply_insert(const OpticalRouterResult& route, const RouteMeasure& measure,
                  const InsertPlan& plan, OpticalRouter& router, OpticalRouterResult& output,
                  ErrorHandler& error);

// Nested single-loop trombones, one per route, at one common along position.
struct WindowPlan {
    bool handled = false;
    std::string notes;
    std::vector<InsertPlan> plans;
};

WindowPlan plan_shared_window(const std::vector<RouteMeasure>& measures,
                              const std::vector<double>& targets, const BendModel& model,
                              double spacing, double side);

}  // namespace ostra
