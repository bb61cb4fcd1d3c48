#include "routing/batch/route_and_build.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "component/component.hpp"
#include "core/interrupt.hpp"

namespace ostra {

namespace {

std::ptrdiff_t count_built(const std::vector<OpticalRouterResult>& routes) {
    return std::count_if(routes.begin(), routes.end(),
                         [](const OpticalRouterResult& r) { return r.success; });
}

// The nets whose routes the router found and the build took away, when none of those routes
// crosses or is crossed by another route; empty otherwise.
std::vector<uint64_t> dropped_plain_routes(const std::vector<OpticalRouterResult>& routed,
                                           const std::vector<OpticalRouterResult>& built) {
    std::vector<uint64_t> dropped;
    for (std::size_t k = 0; k < routed.size() && k < built.size(); ++k)
        if (routed[k].success && !built[k].success) dropped.push_back(routed[k].net_key);
    auto is_dropped = [&](uint64_t key) {
        return std::find(dropped.begin(), dropped.end(), key) != dropped.end();
    };
    for (const OpticalRouterResult& route : routed)
        for (const PathEvent& event : route.events)
            if (event.kind == PathEventKind::crossing &&
                (is_dropped(route.net_key) || is_dropped(event.other_net)))
                return {};
    return dropped;
}

// Whether `again` built every route `first` built, and more.
bool builds_more(const std::vector<OpticalRouterResult>& first,
                 const std::vector<OpticalRouterResult>& again) {
    bool more = false;
    for (std::size_t k = 0; k < first.size() && k < again.size(); ++k) {
        if (first[k].success && !again[k].success) return false;
        more |= again[k].success && !first[k].success;
    }
    return more;
}

// The steps of one routing call, each attempt building into the container from the contents it
// held before the call.
class RoutingRun {
  public:
    RoutingRun(Component& container, const RouteBuilder& builder, bool matching,
               const RoutingSteps& steps)
        : container_(container),
          builder_(builder),
          matching_(matching),
          steps_(steps),
          before_(ContainerContents::of(container)) {}

    // Routes the nets with `rounds` reroute rounds, from the first pass `replayed` when given;
    // null when the call stops, with `failure` holding the attempt's reports.
    std::unique_ptr<RoutingAttempt> route(std::size_t index, int32_t rounds,
                                          const PlainFirstPass* replayed) {
        auto a = std::make_unique<RoutingAttempt>();
        a->index = index;
        steps_.make(*a, rounds);
        if (stopped(*a)) return nullptr;
        a->result = a->batch->route_all(replayed);
        if (stopped(*a)) return nullptr;
        a->built = a->result.routes;
        if (steps_.before_build) {
            steps_.before_build(*a, a->built);
            if (stopped(*a)) return nullptr;
            a->result.routes = a->built;
        }
        return a;
    }

    // Builds the routes of the attempt into the container, which holds what it held before the
    // call, and leaves the grid holding the built routes alone; false when the call stops.
    bool build(RoutingAttempt& a) {
        before_.restore(container_);
        build_routes(a, a.built);
        if (stopped(a)) return false;
        a.batch->keep_built_routes(a.built);
        if (!matching_ && !build_past_dropped(a)) return false;
        a.contents = ContainerContents::of(container_);
        return true;
    }

    // Puts the contents of the container back as they were before the call.
    void roll_back() { before_.restore(container_); }

    // Whether the call stops after a step of the attempt: the attempt failed, a callback failed
    // or an interrupt is pending. Keeps the attempt's reports in `failure` when it stops.
    bool stopped(const RoutingAttempt& a) {
        if (!a.error.failed() && !interrupt_pending() &&
            !(steps_.callback_failed && steps_.callback_failed()))
            return false;
        failure = a.error;
        return true;
    }

    // The reports of the attempt that stopped the call.
    ErrorHandler failure;

  private:
    void build_routes(RoutingAttempt& a, std::vector<OpticalRouterResult>& routes) {
        builder_.build_routes(container_, routes, a.router->port_names, a.error, !matching_);
    }

    // When the build took routes away for their spacing, nets given up while other nets' routes
    // stood in their way are searched once more against the routes that stand. The routes are
    // then built again with those that route now, and that build is kept when it holds every
    // route the first one held. False when the call stops.
    bool build_past_dropped(RoutingAttempt& a) {
        if (dropped_plain_routes(a.result.routes, a.built).empty()) return true;
        std::vector<OpticalRouterResult> routes = a.result.routes;
        const std::vector<uint64_t> rerouted = a.batch->route_given_up(routes);
        if (stopped(a)) return false;
        if (rerouted.empty()) return true;
        std::vector<OpticalRouterResult> again = routes;
        for (std::size_t k = 0; k < again.size(); ++k)
            if (!a.built[k].success &&
                std::find(rerouted.begin(), rerouted.end(), again[k].net_key) == rerouted.end())
                again[k] = a.built[k];
        const ContainerContents first = ContainerContents::of(container_);
        before_.restore(container_);
        build_routes(a, again);
        if (stopped(a)) return false;
        if (builds_more(a.built, again)) {
            a.built = std::move(again);
            a.result.routes = std::move(routes);
            a.batch->keep_built_routes(a.built);
        } else {
            first.restore(container_);
            a.batch->take_off_grid(rerouted);
        }
        return true;
    }

    Component& container_;
    const RouteBuilder& builder_;
    const bool matching_;
    const RoutingSteps& steps_;
    const ContainerContents before_;
};

// The nets of the batch that a search may route: those that can be searched at all and that
// obstacles were not found to close in.
std::ptrdiff_t searchable_nets(const BatchRouter& batch) {
    std::ptrdiff_t count = 0;
    for (std::size_t pos = 0; pos < batch.nets.size(); ++pos)
        count += batch.nets[pos].failure_message.empty() &&
                 !(pos < batch.enclosed.size() && batch.enclosed[pos] == 1);
    return count;
}

// The most routes a build of `routed` can hold: the routes found, and the given-up nets that
// other nets' routes turned away, which may route once the build takes those away.
std::ptrdiff_t most_buildable(const std::vector<OpticalRouterResult>& routed) {
    return std::count_if(routed.begin(), routed.end(), [](const OpticalRouterResult& r) {
        return r.success || !r.blocking_nets.empty();
    });
}

}  // namespace

ContainerContents ContainerContents::of(const Component& container) {
    return {container.references, container.ports};
}

void ContainerContents::restore(Component& container) const {
    container.references = references;
    container.ports = ports;
}

std::unique_ptr<RoutingAttempt> route_and_build(Component& container, const RouteBuilder& builder,
                                                int32_t max_reroute_rounds, bool matching,
                                                const RoutingSteps& steps, ErrorHandler& error) {
    RoutingRun run(container, builder, matching, steps);
    // Whatever escapes (a C++ exception) leaves the container as it was.
    struct RollBack {
        RoutingRun& run;
        bool armed = true;
        ~RollBack() {
            if (armed) run.roll_back();
        }
    } roll_back{run};
    std::unique_ptr<RoutingAttempt> kept = run.route(0, max_reroute_rounds, nullptr);
    if (kept && !run.build(*kept)) kept.reset();
    if (kept && max_reroute_rounds > 0) {
        const std::ptrdiff_t built = count_built(kept->built);
        if (built < searchable_nets(*kept->batch)) {
            // The first pass, with what the rounds have found of the nets obstacles close in.
            std::optional<PlainFirstPass> first = kept->batch->first_pass;
            if (first) first->enclosed = kept->batch->enclosed;
            std::unique_ptr<RoutingAttempt> plain = run.route(1, 0, first ? &*first : nullptr);
            if (!plain) {
                kept.reset();
            } else if (most_buildable(plain->built) > built) {
                if (!run.build(*plain)) kept.reset();
                else if (count_built(plain->built) > built) kept = std::move(plain);
            }
        }
    }
    if (kept) {
        kept->batch->name_blocking_routes(kept->result.routes);
        if (run.stopped(*kept)) kept.reset();
    }
    if (!kept) {
        error = run.failure;
        return nullptr;
    }
    kept->contents.restore(container);
    roll_back.armed = false;
    error = kept->error;
    return kept;
}

}  // namespace ostra
