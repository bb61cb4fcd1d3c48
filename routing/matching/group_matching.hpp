#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "routing/builder/route_builder.hpp"
#include "routing/matching/insert_sizing.hpp"
#include "routing/matching/route_measure.hpp"
#include "routing/router/optical_router.hpp"

namespace ostra {

class PathLengthMatching;
struct ErrorHandler;

// What the matching engine sees of one automatic routing run, built per group: the run's router,
// route builder and stamp port names (not owned), a builder whose collision offset is half the
// group's spacing floor (only when the group has one), the group's measurer, the run's S-bend
// factory, the bend model and the spacing (micrometres) inserts keep.
struct MatchContext {
    OpticalRouter* router = nullptr;
    const RouteBuilder* builder = nullptr;
    std::unique_ptr<RouteBuilder> spacing_builder;
    const OpticalRouter::PortNames* port_names = nullptr;
    Measurer measurer;
    RouteSBendFactory s_bend_factory;
    BendModel bend;
    double spacing = 5.0;
};

// The outcome of matching one group, per net in group order: its target, final measure, residual,
// the 90-degree bends added and the count of placed pieces by component name.
struct GroupMatchResult {
    bool handled = false;
    std::string notes;
    std::vector<double> targets;
    std::vector<double> lengths;
    std::vector<double> residuals;
    std::vector<int32_t> added_bends;
    std::vector<std::map<std::string, int32_t>> bend_census;
};

// Lengthens the routes of one group (`nets`: indices into `routes`) that fall short of their
// targets with ride-bus arms, shared windows or single inserts, keeping only changes that clear
// the layout and the group's spacing floor. A group that ends off target or breaks its bend
// contract is put back exactly as it was and reported in the notes. Errors that stop the whole
// routing call go into the handler; the group's routes are then restored as well. A pending
// interrupt is such an error: it is polled between the steps of the matching.
void match_groups(GroupMatchResult& result, std::vector<OpticalRouterResult>& routes,
                  const std::vector<uint64_t>& nets, const PathLengthMatching& matching,
                  MatchContext& context, ErrorHandler& error);

// Measure added by a dip of two S-bends of the given lateral offset (database units) over the
// straight they replace, and the along length of one S-bend (micrometres). False when the
// router's section factory gives no usable S-bend.
bool shallow_dip_gain(OpticalRouter& router, Measurer& measurer, int64_t offset,
                      const BendModel& model, int32_t axis, double& gain, double& length);

// A dip of two S-bends whose offset is searched on the grid to add what the route misses.
InsertPlan plan_shallow_insert(const RouteMeasure& measure, MatchContext& context, double target);

// Rebuilds the middle of a route along an arm polyline (database units) with bend events from
// the router, keeping its two endpoint events. False (output untouched) when the route has no
// endpoint events at both ends, the arm is not axis-parallel or a corner has no bend.
bool rebuild_route_arm(const OpticalRouterResult& route, const std::vector<Vector2i>& arm,
                       const OpticalRouter& router, OpticalRouterResult& output);

}  // namespace ostra
