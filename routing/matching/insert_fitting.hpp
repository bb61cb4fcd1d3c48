#pragma once

// Sizing an insert by the matching group's own measure rather than by the bend model alone.

#include <cmath>

#include "routing/matching/insert_planning.hpp"
#include "routing/router/route_result.hpp"

namespace ostra {

struct MatchContext;

// An insert sized by measuring the route with it. `plan` is the size chosen, `gain` what it adds
// to the route's measure (NaN when no size could be measured); `below` and `above` are the
// nearest gains short of and beyond the deficit among the sizes tried (-HUGE_VAL and HUGE_VAL
// when none fell on that side); `under` is the size that adds `below`, which a trim can complete.
// `step` is the grid step of the size that was varied (micrometres of depth or of dip offset).
struct InsertFit {
    InsertPlan plan;
    double gain = NAN;
    double below = -HUGE_VAL;
    double above = HUGE_VAL;
    InsertPlan under;
    double step = 0.0;
};

// Resizes a handled plan so that the measure its insert adds to `route` comes within `tolerance`
// of `deficit`, or as close as the grid lets it: trombone and staircase depths move on the steps
// the corner builders round them to (secant steps on the measured gain, then the neighbouring
// depths), shallow dips move their offset over the grid around the planned one. Every size is
// judged by the group's measure: the whole route is measured with a trombone or staircase in
// place, a dip's S-bend is measured alone. The plan as given is tried first and kept when it is
// within tolerance, so measures the bend model describes exactly keep their sizes. Sizes that
// cannot be placed or measured are skipped; nothing is reported to a handler.
InsertFit fit_insert(const OpticalRouterResult& route, const RouteMeasure& measure,
                     const InsertPlan& plan, double deficit, double tolerance,
                     MatchContext& context);

// The deepest shallow dip (its offset twice the bend size on the grid) on the route's longest
// leg that holds it, as a fit whose gain falls short of `deficit`; a fit without gain (NaN) when
// the router builds no such dip, no leg holds it or it adds `deficit` or more.
InsertFit largest_dip(const RouteMeasure& measure, double deficit, MatchContext& context);

}  // namespace ostra
