// The group matching driver: measures a group's routes, fixes their targets and lengthens the
// short ones with ride-bus arms, shared windows or single inserts, keeping only changes that
// clear the layout.

#include "routing/matching/group_matching.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/error_handler.hpp"
#include "core/interrupt.hpp"
#include "routing/matching/insert_fitting.hpp"
#include "routing/matching/match_collisions.hpp"
#include "routing/matching/path_length_matching.hpp"
#include "routing/matching/ride_bus.hpp"

namespace ostra {

namespace {

// Counts a route's path events by the name of the component each event references, skipping
// endpoint events. Events without a referenced component are counted together under an empty name.
// Because the counts sit in a std::map, two routes with the same cells in a different order give
// equal censuses, and that equality is what the Equal bend check at the end compares.
std::map<std::string, int32_t> route_census(const OpticalRouterResult& route) {
    std::map<std::string, int32_t> census;
    for (const PathEvent& event : route.events) {
        if (event.kind == PathEventKind::endpoint) continue;
        const bool named = event.reference && event.reference->component;
        census[named ? event.reference->component->name : std::string()] += 1;
    }
    return census;
}

// Puts "; " between notes and nothing before the first. An empty list gives an empty string, and a
// single note comes back unchanged.
std::string join_notes(const std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& note : notes) {
        if (!text.empty()) text += "; ";
        text += note;
    }
    return text;
}

// Prefixes a note with the route's position in the group, not its net index: k = 2 with "longer
// than its target" gives "r2: longer than its target". Called with empty text, it yields just the
// prefix that the final loop searches for.
std::string route_note(size_t k, const std::string& text) {
    return "r" + std::to_string(k) + ": " + text;
}

// Prints six significant digits in %g style, so 0.0012345678 becomes "0.00123457", and very large
// or small values switch to exponent form.
std::string format_measure(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.6g", value);
    return buffer;
}

// Why a route ends outside the tolerance when its insert was sized within it.
std::string residual_note(double residual, double tolerance, double final_measure,
                          double measure) {
    // The bracketed part is added only when the final measure differs from the as-routed one, and
    // it gives final minus original.
    std::string text = "ends " + format_measure(residual) + " from its target, more than the "
                       "tolerance " + format_measure(tolerance);
    if (final_measure != measure)
        text += " (its inserts changed the measure by " + format_measure(final_measure - measure) +
                ")";
    return text;
}

// Why a route whose insert was sized by the measure still misses: no size on the grid adds what
// it misses within the tolerance; the nearest gains found on either side say how coarse the grid
// (or the measure) is there.
std::string fit_note(const InsertFit& fit, double deficit, double tolerance, bool trimmed) {
    // Gains are written to one decimal finer than the tolerance.
    const int decimals = std::clamp(int(std::ceil(-std::log10(tolerance))) + 1, 1, 12);
    // With a tolerance of 0.005, -log10 is about 2.3; its ceiling 3 plus one gives 4 decimals, so
    // a gain of 0.12 prints as "0.1200". The clamp keeps between 1 and 12 decimals, which matters
    // for tolerances of 1 or more and for very small ones.
    auto gain = [decimals](double value) {
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
        return std::string(buffer);
    };
    std::string text = std::string(trimmed ? "its insert and trim" : "its insert") +
                       " cannot add the " + gain(deficit) +
                       " it misses within the tolerance " + format_measure(tolerance) +
                       ": its sizes on the grid (step " + format_measure(fit.step) + ") add ";
    // A bound that is not finite means the grid has no size on that side of the deficit. With only
    // one side known, the text says "at most" or "at least".
    const bool below = std::isfinite(fit.below), above = std::isfinite(fit.above);
    if (below && above)
        text += gain(fit.below) + " or " + gain(fit.above);
    else if (below)
        text += "at most " + gain(fit.below);
    else
        text += "at least " + gain(fit.above);
    return text;
}

// One group run: the route list, a trial list that mirrors it except while a change is tested,
// the snapshots to restore and the collision polygons of every route of the run.
class GroupRun {
  public:
    // Holds references to the caller's route list, the group's net indices, the context and the
    // handler, so all four must outlive the run. Nothing is copied until prepare.
    GroupRun(std::vector<OpticalRouterResult>& routes, const std::vector<std::size_t>& nets,
             MatchContext& context, ErrorHandler& error)
        : routes_(routes), nets_(nets), context_(context), error_(error) {}

    // Snapshots the group's routes in group order, so snapshots_[k] belongs to nets_[k], and takes
    // them before any step that can fail, so restore is always complete. Collision polygons are
    // built for every successful route of the whole list, not just the group, because changes are
    // tested against all of them. Unrouted routes keep an empty polygon list.
    bool prepare() {
        for (std::size_t net : nets_) snapshots_.push_back(routes_[net]);
        trial_ = routes_;
        polygons_.resize(routes_.size());
        for (std::size_t i = 0; i < routes_.size(); ++i) {
            if (stop_for_interrupt(error_)) return false;
            if (!routes_[i].success) continue;
            polygons_[i] =
                context_.builder->route_collision_polygons(routes_[i], names(), error_);
            if (error_.failed()) return false;
        }
        return true;
    }

    // Writes back only the group's routes. The run only ever commits routes named in nets_, so no
    // other route needs a snapshot.
    void restore() {
        for (std::size_t k = 0; k < nets_.size(); ++k) routes_[nets_[k]] = snapshots_[k];
    }

    // route reads the committed list, while trial hands out the writable slot where planners build
    // a candidate that try_change then keeps or resets.
    const OpticalRouterResult& route(std::size_t net) const { return routes_[net]; }
    OpticalRouterResult& trial(std::size_t net) { return trial_[net]; }

    // Tests the trial routes of `changed` against the layout and the spacing floor; keeps them
    // when both pass, else puts the trial list back. The note tells which test failed; false
    // with an error in the handler means the driver stops.
    bool try_change(const std::vector<std::size_t>& changed, bool& kept, const char*& failure) {
        // Cleared first so that every early return, and every rejected change, reports not kept.
        kept = false;
        if (stop_for_interrupt(error_)) return false;
        bool clear = routes_clear_of_layout(routes_, trial_, changed, polygons_,
                                                  *context_.builder, names(), error_);
        if (error_.failed()) return false;
        // Set before the tests so it names the one that rejects the change. It becomes "spacing
        // floor" only once the collision tests have passed.
        failure = "collision";
        if (clear && changed.size() >= 2) {
            // Routes changed together are checked against each other too; a pair that was
            // already this close before the change does not count.
            const RouteBuilder& builder = *context_.builder;
            // If the trial routes collide with each other, the group still counts as clear when
            // the committed versions of the same routes already collided among themselves.
            clear = !builder.group_routes_collide(trial_, changed, changed, names(), error_);
            if (error_.failed()) return false;
            if (!clear)
                clear = builder.group_routes_collide(routes_, changed, changed, names(), error_);
            if (error_.failed()) return false;
        }
        if (clear) {
            // The spacing test is given both lists and every net of the group, not only the
            // changed ones.
            const bool spaced =
                routes_keep_spacing(routes_, trial_, nets_, changed,
                                    context_.spacing_builder.get(), names(), error_);
            if (error_.failed()) return false;
            failure = "spacing floor";
            kept = spaced;
        }
        // A rejected change copies the committed routes back into the trial slots, so the trial
        // list again mirrors the committed one for the next attempt. Returning true means the
        // driver goes on.
        if (!kept) {
            for (std::size_t net : changed) trial_[net] = routes_[net];
            return true;
        }
        // A kept change is committed and its polygons are rebuilt, so later tests of other routes
        // collide against the new geometry. A builder error here leaves the commit partial, and
        // the driver answers it by restoring the group.
        for (std::size_t net : changed) {
            routes_[net] = trial_[net];
            polygons_[net] =
                context_.builder->route_collision_polygons(routes_[net], names(), error_);
            if (error_.failed()) return false;
        }
        return true;
    }

    // Dereferences the context's port names without a check; match_groups refuses a context
    // without them before it creates a run.
    const OpticalRouter::PortNames& names() const { return *context_.port_names; }

  private:
    std::vector<OpticalRouterResult>& routes_;
    const std::vector<std::size_t>& nets_;
    MatchContext& context_;
    ErrorHandler& error_;
    // One snapshot per group net, in the order of nets_.
    std::vector<OpticalRouterResult> snapshots_;
    std::vector<OpticalRouterResult> trial_;
    // Indexed like routes_ and refreshed for each route that a kept change commits.
    std::vector<std::vector<Polygon>> polygons_;
};

}  // namespace

// Measures every group route and settles the targets. It then lengthens short routes by a ride-bus
// rebuild of all arms, else a shared window of nested trombones, else one insert per route. Each
// change goes through GroupRun and is kept only when it clears the layout and the spacing floor. A
// route left outside the tolerance, or a broken bend contract, restores the whole group.
void match_groups(GroupMatchResult& result, std::vector<OpticalRouterResult>& routes,
                  const std::vector<uint64_t>& group_nets, const PathLengthMatching& matching,
                  MatchContext& context, ErrorHandler& error) {
    // Reset first so that an early return carries only what this call wrote.
    result = GroupMatchResult{};
    const double tol = matching.effective_tolerance();
    // Without a router, builder or port names, nothing is measured and no route is touched.
    if (!context.router || !context.builder || !context.port_names) {
        result.notes = "matching: incomplete router context";
        return;
    }
    // From here on, k is a position in the group and nets[k] is the index of its route in routes.
    const std::vector<std::size_t> nets(group_nets.begin(), group_nets.end());
    const std::size_t m = nets.size();
    const BendModel& bend = context.bend;
    OpticalRouter& router = *context.router;

    // Measure every route as routed.
    std::vector<RouteMeasure> measures(m);
    for (std::size_t k = 0; k < m; ++k) {
        if (stop_for_interrupt(error)) return;
        // A net that is out of range or not routed stops the group before any edit. A failed
        // measure or an interrupt also returns at once.
        if (nets[k] >= routes.size() || !routes[nets[k]].success) {
            result.notes = "matching: the group names a net that was not routed";
            return;
        }
        if (!measure_route(routes[nets[k]], *context.port_names, context.measurer,
                           context.s_bend_factory, bend.index_x, bend.index_y, measures[k], error))
            return;
        result.lengths.push_back(measures[k].total);
    }
    // Targets are resolved from the as-routed lengths; when resolving fails, the handler's message
    // becomes the note.
    result.targets = resolve_targets(result.lengths, matching.target, matching.offsets, error);
    if (error.failed()) {
        result.notes = error.message;
        return;
    }
    std::vector<double>& targets = result.targets;

    GroupRun run(routes, nets, context, error);
    // A failed prepare has edited nothing, so the restore only writes the snapshots back
    // unchanged.
    if (!run.prepare()) return run.restore();

    // Members as the planners see them.
    std::vector<MatchMember> census(m), fan_members;
    std::vector<double> access;
    std::vector<std::string> notes;
    bool fan_complete = true;
    // Per position, how its insert was sized by the measure (gain NaN: no insert sized).
    std::vector<InsertFit> fits(m);
    std::vector<char> trims(m, 0);  // 1 where a shallow dip trimmed the route's insert
    for (std::size_t k = 0; k < m; ++k) {
        const RouteMeasure& measure = measures[k];
        // Every member's census entry is filled, even after the fan is found incomplete, because
        // the bend census plan needs all of them.
        census[k] = {measure.total, measure.bends, measure.ports.front().center,
                     measure.ports.back().center};
        if (!fan_complete) continue;
        // Ride bus needs the middle of each route between its access legs: at least four ports and
        // three legs. The first member without them stops fan members being built for the rest, so
        // fan_members is used only while fan_complete stays true.
        if (measure.ports.size() < 4 || measure.legs.size() < 3) {
            fan_complete = false;
            if (matching.bends == BendContract::Equal)
                notes.push_back("ride_bus: a net has no access region to leave from");
            continue;
        }
        MatchMember member = census[k];
        // The planner sees only the middle of each route. With a total of 500, a first leg of 40
        // and a last leg of 60, access gets 100 and the member length 400, running from the second
        // port to the last but one.
        access.push_back(measure.legs.front().length + measure.legs.back().length);
        member.length = measure.total - access.back();
        member.source = measure.ports[1].center;
        member.goal = measure.ports[measure.ports.size() - 2].center;
        fan_members.push_back(member);
    }

    // Ride bus: every member's middle rebuilt as a nested arm.
    bool ride_bus_done = false;
    // Tried only under the Equal contract with every member's middle known, and planned towards
    // the longest target.
    if (matching.bends == BendContract::Equal && fan_complete) {
        RideBusFan fan;
        RideBusPlan plan;
        if (!find_ride_bus_fan(fan_members, fan)) {
            notes.push_back("ride_bus: the group is not an ordered fan");
        } else {
            plan_ride_bus(plan, fan, fan_members, bend, access,
                          *std::max_element(targets.begin(), targets.end()), context.spacing);
            if (!plan.handled) notes.push_back(plan.notes);
        }
        if (plan.handled) {
            std::vector<std::size_t> changed;
            bool rebuilt = true;
            // Arms are rebuilt into the trial slots in group order, and the loop stops at the
            // first that fails. changed then holds exactly the nets whose trial may differ, and
            // those are reset from the committed routes.
            for (std::size_t k = 0; k < m && rebuilt; ++k) {
                changed.push_back(nets[k]);
                rebuilt = rebuild_route_arm(run.route(nets[k]), ride_bus_arm(fan, plan, k), router,
                                            run.trial(nets[k]));
            }
            bool kept = false;
            const char* failure = "";
            if (!rebuilt) {
                for (std::size_t net : changed) run.trial(net) = run.route(net);
                notes.push_back("ride_bus: an arm cannot be rebuilt");
            } else if (!run.try_change(changed, kept, failure)) {
                return run.restore();
            } else if (!kept) {
                notes.push_back(std::string("ride_bus: reverted (") + failure + ")");
            } else {
                std::fill(targets.begin(), targets.end(), plan.target);
                ride_bus_done = true;
            }
        }
    }

    // Reached when ride bus was not tried, not planned, or reverted, so no route has been
    // committed yet.
    if (!ride_bus_done) {
        // Bend contract: common targets and the bends each insert must carry.
        std::vector<int32_t> prescribed;
        if (matching.bends == BendContract::Equal) {
            BendCensusPlan plan;
            // The census plan sees every member's total and bends and the longest target; an empty
            // group gives it -HUGE_VAL.
            plan_bend_census(plan, census, bend, tol,
                             targets.empty()
                                 ? -HUGE_VAL
                                 : *std::max_element(targets.begin(), targets.end()));
            // Without a plan the driver returns at once; nothing has been committed, so nothing
            // needs restoring.
            if (!plan.handled) {
                result.notes = plan.notes;
                return;
            }
            std::fill(targets.begin(), targets.end(), plan.target);
            prescribed = plan.added_bends;
        } else if (matching.bends == BendContract::EqualAdded) {
            // EqualAdded raises every target by the least gain of a four-bend insert and
            // prescribes four bends each: targets 100 and 120 with a gain of 12.5 become 112.5 and
            // 132.5. Under the free contract prescribed stays empty, which the helpers below test.
            const double gain = minimum_insert_gain(4, bend);
            for (double& target : targets) target += gain;
            prescribed.assign(m, 4);
        }

        std::vector<std::size_t> short_routes;
        for (std::size_t k = 0; k < m; ++k) {
            // Only deficits beyond the tolerance count. With tolerance 0.001 and a target of 200,
            // a measure of 199.5 makes the route short. A measure of 200.5 is only noted as too
            // long, since nothing here shortens a route.
            const double deficit = targets[k] - measures[k].total;
            if (deficit > tol)
                short_routes.push_back(k);
            else if (deficit < -tol)
                notes.push_back(route_note(k, "longer than its target"));
        }

        // Places `plan` on the route of `net`, measured by `measure`, at the first of ten places
        // that clears the layout and keeps the spacing floor; false when the driver must stop.
        auto place = [&](std::size_t net, const RouteMeasure& measure, const InsertPlan& plan,
                         bool& placed) {
            // The slack is the room the insert leaves on its leg, and centres are clamped to stay
            // half the width plus the clearance from each leg end. With a leg from 0 to 100, width
            // 40 and clearance 5, the slack is 50 and centres lie between 25 and 75. The offsets
            // then move a centre of 50 to 50, 37.5, 62.5, 25 and 75.
            const double slack = (plan.leg_end - plan.leg_start) - plan.width - 2 * plan.clearance;
            const double lowest = plan.leg_start + plan.width / 2 + plan.clearance;
            const double highest = plan.leg_end - plan.width / 2 - plan.clearance;
            placed = false;
            // Both sides of the leg, flipping the sign of the depth, times five offsets give the
            // ten places. try_change resets each rejected attempt, so every attempt starts from
            // the committed route.
            for (const double side : {1.0, -1.0}) {
                for (const double f : {0.0, -0.25, 0.25, -0.5, 0.5}) {
                    InsertPlan attempt = plan;
                    attempt.depth = std::fabs(plan.depth) * side;
                    attempt.center = std::min(highest, std::max(lowest, plan.center + f * slack));
                    if (!apply_insert(run.route(net), measure, attempt, router, run.trial(net),
                                      error))
                        return false;
                    const char* failure = "";
                    if (!run.try_change({net}, placed, failure)) return false;
                    if (placed) return true;
                }
            }
            return true;
        };

        // Under the free contract an insert that cannot land within the tolerance stays short of
        // it, and a shallow dip trims the rest: `fit` becomes the size short of the deficit.
        auto trimmable = [&](InsertFit& fit, double deficit) {
            // Acts only under the free contract, and only when the fit misses the deficit beyond
            // the tolerance while a size below it exists. The smaller plan is then used, and a dip
            // adds the rest afterwards.
            if (!prescribed.empty() || std::fabs(fit.gain - deficit) <= tol ||
                !std::isfinite(fit.below))
                return;
            fit.plan = fit.under;
            fit.gain = fit.below;
        };
        // Trims route k, whose insert is in place, by a shallow dip for what it still misses;
        // `unplanned` is its note when no dip trims it. False when the driver must stop.
        auto trim = [&](std::size_t k, const std::string& unplanned) {
            const std::size_t net = nets[k];
            // The route is measured again with its insert committed, so the trim is sized against
            // what the insert really added.
            RouteMeasure inserted;
            if (!measure_route(run.route(net), *context.port_names, context.measurer,
                               context.s_bend_factory, bend.index_x, bend.index_y, inserted,
                               error))
                return false;
            const double rest = targets[k] - inserted.total;
            const InsertPlan dip = plan_shallow_insert(inserted, context, targets[k]);
            if (error.failed()) return false;
            bool trimmed = false;
            if (dip.handled) {
                const InsertFit trim_fit =
                    fit_insert(run.route(net), inserted, dip, rest, tol, context);
                if (!place(net, inserted, trim_fit.plan, trimmed)) return false;
                if (trimmed) {
                    // fits[k] then describes both edits together. Take a route measured at 100,
                    // then at 104.8 after its insert, with a target of 105: the first gain is 4.8
                    // and the rest is 0.2. A trim adding 0.199 gives a combined gain of 4.999, and
                    // the trim's below and above shift the same way.
                    const double first = inserted.total - measures[k].total;
                    fits[k].gain = first + trim_fit.gain;
                    fits[k].below = first + trim_fit.below;
                    fits[k].above = first + trim_fit.above;
                    fits[k].step = trim_fit.step;
                    trims[k] = 1;
                }
            }
            // The window calls this with an empty note, so a window member that no dip trims gets
            // no note here.
            if (!trimmed && !unplanned.empty()) notes.push_back(route_note(k, unplanned));
            return true;
        };
        auto short_of = [&](std::size_t k) {
            const double deficit = targets[k] - measures[k].total;
            // A fit with a NaN gain compares false and so never counts as short. Under a
            // prescribed contract no route is trimmed.
            return prescribed.empty() && fits[k].gain < deficit - tol;
        };

        // Shared window of nested trombones for all short routes at once.
        const double r = bend.bend_size;
        // g4 is the threshold between shallow dips and the smallest trombone. With a corner excess
        // of 1.5, r of 10 and an axis index of 1, it is 6 + 40 = 46.
        const double g4 = 4 * bend.corner_excess() + 2 * std::fabs(2 * r) * bend.axis_index();
        // A shared window needs at least two short routes, each short by at least g4. Under a
        // prescribed contract, each must also carry exactly four added bends.
        bool window = short_routes.size() >= 2;
        for (std::size_t k : short_routes)
            window = window && targets[k] - measures[k].total >= g4 &&
                     (prescribed.empty() || prescribed[k] == 4);
        if (window) {
            std::vector<RouteMeasure> short_measures;
            std::vector<double> short_targets;
            std::vector<std::size_t> changed;
            for (std::size_t k : short_routes) {
                short_measures.push_back(measures[k]);
                short_targets.push_back(targets[k]);
                changed.push_back(nets[k]);
            }
            // Each side is planned, sized route by route, applied to the trial slots and tested as
            // one change. The first kept side ends the window stage and clears short_routes, so no
            // single inserts follow. If neither side is kept, every short route falls through to
            // its own insert.
            for (const double side : {1.0, -1.0}) {
                WindowPlan plan = plan_shared_window(short_measures, short_targets, bend,
                                                     context.spacing, side);
                if (!plan.handled) continue;
                for (std::size_t j = 0; j < short_routes.size(); ++j) {
                    if (stop_for_interrupt(error)) return run.restore();
                    const std::size_t k = short_routes[j];
                    const double deficit = targets[k] - measures[k].total;
                    fits[k] = fit_insert(run.route(nets[k]), measures[k], plan.plans[j], deficit,
                                         tol, context);
                    trimmable(fits[k], deficit);
                    plan.plans[j] = fits[k].plan;
                }
                for (std::size_t j = 0; j < short_routes.size(); ++j) {
                    const std::size_t net = nets[short_routes[j]];
                    if (!apply_insert(run.route(net), measures[short_routes[j]], plan.plans[j],
                                      router, run.trial(net), error))
                        return run.restore();
                }
                bool kept = false;
                const char* failure = "";
                if (!run.try_change(changed, kept, failure)) return run.restore();
                if (kept) {
                    // Members still short after the window are trimmed one by one, each with a
                    // dip.
                    for (std::size_t k : short_routes)
                        if (short_of(k) && !trim(k, "")) return run.restore();
                    short_routes.clear();
                    break;
                }
            }
        }

        // One insert per remaining short route, tried at ten places, trimmed as above; a deficit
        // beyond every dip and below the smallest trombone gets the deepest dip and its trim.
        for (std::size_t k : short_routes) {
            if (stop_for_interrupt(error)) return run.restore();
            const std::size_t net = nets[k];
            const double deficit = targets[k] - measures[k].total;
            InsertPlan plan;
            // Under the free contract, a deficit below g4 gets a shallow dip and a larger one gets
            // a one-loop trombone. A prescribed contract plans the insert by its bend count
            // instead.
            if (prescribed.empty())
                plan = deficit < g4 ? plan_shallow_insert(measures[k], context, targets[k])
                                    : plan_insert(measures[k], InsertKind::Trombone, 1, bend,
                                                  deficit, 2 * r + context.spacing,
                                                  context.spacing);
            else
                plan = plan_insert_for_bends(measures[k], prescribed[k], bend, targets[k],
                                             context.spacing);
            if (error.failed()) return run.restore();
            InsertFit fit;
            if (plan.handled)
                fit = fit_insert(run.route(net), measures[k], plan, deficit, tol, context);
            // A deficit just short of the smallest trombone may lie beyond every dip; that
            // trombone then matches it when it adds the deficit within the tolerance.
            if (prescribed.empty() && deficit < g4 && !(std::fabs(fit.gain - deficit) <= tol)) {
                const InsertPlan trombone = plan_insert(measures[k], InsertKind::Trombone, 1, bend,
                                                        deficit, 2 * r + context.spacing,
                                                        context.spacing);
                const InsertFit smallest =
                    fit_insert(run.route(net), measures[k], trombone, deficit, tol, context);
                if (std::fabs(smallest.gain - deficit) <= tol) {
                    plan = trombone;
                    fit = smallest;
                }
            }
            // The planner's note is kept before the plan may be replaced, for use when the route
            // stays unplanned.
            const std::string unplanned = plan.notes;
            // When nothing is planned for a small deficit, the deepest dip is used if its gain is
            // finite. Otherwise the fit may be cut back to the size below the deficit.
            if (prescribed.empty() && !plan.handled && deficit < g4) {
                fit = largest_dip(measures[k], deficit, context);
                if (std::isfinite(fit.gain)) plan = fit.plan;
            } else {
                trimmable(fit, deficit);
            }
            if (!plan.handled) {
                notes.push_back(route_note(k, unplanned));
                continue;
            }
            // Recorded before placing, so the final notes can explain a route that no grid size
            // could match.
            fits[k] = fit;
            bool placed = false;
            if (!place(net, measures[k], fit.plan, placed)) return run.restore();
            // A route that clears at none of the ten places keeps its committed geometry and gets
            // a note.
            if (!placed) {
                notes.push_back(route_note(k, "reverted (collision)"));
                continue;
            }
            if (short_of(k) && !trim(k, unplanned)) return run.restore();
        }
    }

    // Final measure and the bend contract.
    result.handled = true;
    for (std::size_t k = 0; k < m; ++k) {
        if (stop_for_interrupt(error)) return run.restore();
        RouteMeasure final_measure;
        // Measured on the committed routes, so rejected trials never count.
        if (!measure_route(run.route(nets[k]), *context.port_names, context.measurer,
                           context.s_bend_factory, bend.index_x, bend.index_y, final_measure,
                           error))
            return run.restore();
        result.lengths[k] = final_measure.total;
        const double residual = std::fabs(targets[k] - final_measure.total);
        result.residuals.push_back(residual);
        result.added_bends.push_back(final_measure.bends - measures[k].bends);
        // Written negated so that a NaN residual also fails.
        if (!(residual <= tol)) {
            result.handled = false;
            // A route that already has its note (too long, no insert, reverted) says why.
            const std::string prefix = route_note(k, "");
            const bool noted = std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
                return n.compare(0, prefix.size(), prefix) == 0;
            });
            const double deficit = targets[k] - measures[k].total;
            const InsertFit& fit = fits[k];
            // When the insert was sized but its gain misses the deficit, the note reports the
            // grid's nearest gains. Otherwise the insert fitted and the miss arose later, so the
            // note reports the residual.
            const bool unfit = std::isfinite(fit.gain) && !(std::fabs(fit.gain - deficit) <= tol);
            if (!noted)
                notes.push_back(route_note(
                    k, unfit ? fit_note(fit, deficit, tol, trims[k] != 0)
                             : residual_note(residual, tol, final_measure.total,
                                             measures[k].total)));
        }
        result.bend_census.push_back(route_census(run.route(nets[k])));
    }
    // Every member is compared with the first, and the loop stops at the first failure: under
    // EqualAdded, added bends of 4, 4 and 6 fail at the third member.
    for (std::size_t j = 1; j < m && result.handled; ++j) {
        if (matching.bends == BendContract::EqualAdded &&
            result.added_bends[j] != result.added_bends[0]) {
            result.handled = false;
            notes.push_back("bends: the group did not end with the same number added");
        } else if (matching.bends == BendContract::Equal &&
                   result.bend_census[j] != result.bend_census[0]) {
            result.handled = false;
            notes.push_back("bends: the group did not end with the same cell census");
        }
    }
    // Any failure undoes the whole group, ride bus and inserts alike. The result then describes
    // the as-routed routes against the targets, which keep any raise from the contract.
    if (!result.handled) {
        run.restore();
        for (std::size_t k = 0; k < m; ++k) {
            result.lengths[k] = measures[k].total;
            result.residuals[k] = std::fabs(targets[k] - measures[k].total);
            result.added_bends[k] = 0;
            result.bend_census[k] = route_census(run.route(nets[k]));
        }
    }
    // The driver's notes follow any note already in the result, joined by "; ".
    if (!notes.empty()) {
        if (!result.notes.empty()) result.notes += "; ";
        result.notes += join_notes(notes);
    }
}

}  // namespace ostra
