#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error_handler.hpp"
#include "routing/batch/batch_router.hpp"
#include "routing/builder/route_builder.hpp"

namespace ostra {

class Component;
class Port;
class Reference;

// The references and ports of a container, to put back as they were: building routes only
// appends references and ports.
struct ContainerContents {
    std::vector<std::shared_ptr<Reference>> references;
    std::map<std::string, std::shared_ptr<Port>> ports;

    static ContainerContents of(const Component& container);
    void restore(Component& container) const;
};

// One routing of the nets, from the router to the routes built into the container.
struct RoutingAttempt {
    // 0 for the routing with the call's reroute rounds, 1 for the plain one that may follow.
    std::size_t index = 0;
    std::unique_ptr<OpticalRouter> router;
    std::unique_ptr<BatchRouter> batch;
    // The results as routed (after `before_build`): `report_built_routes` turns them into the
    // results to report.
    BatchRouterResult result;
    // The results as built.
    std::vector<OpticalRouterResult> built;
    // The container's references and ports once the routes are built.
    ContainerContents contents;
    // What the attempt reported; a failure here stops the call.
    ErrorHandler error;
};

// The caller's part of a routing call.
struct RoutingSteps {
    // Makes the attempt's router, with its obstacles, and its batch, with its nets added and
    // ordered and `rounds` reroute rounds; reports failures in `attempt.error`.
    std::function<void(RoutingAttempt& attempt, int32_t rounds)> make;
    // When set, runs on the routed results before they are built (refinement and matching of
    // route groups); reports failures in `attempt.error`.
    std::function<void(RoutingAttempt& attempt, std::vector<OpticalRouterResult>& routes)>
        before_build;
    // True when a caller's callback failed (a route section factory raised): the call stops at
    // its next step. May be empty.
    std::function<bool()> callback_failed;
};

// Routes the nets and builds their routes into `container`, and returns the attempt whose
// routes the container holds. The routing with `max_reroute_rounds` rounds is built first; when
// it builds fewer routes than there are nets that can be searched and that obstacles were not
// found to close in, and it had rounds, the nets are routed once more without rounds, taking up
// the first pass of the rounds, which is exactly what a call without rounds routes
// (`BatchRouter::first_pass`), and what the rounds found of the nets obstacles close in
// (`BatchRouter::enclosed`). That routing is built when it
// may build more routes, and kept when it did. So a call with rounds never builds fewer routes
// than the same call without. Without `matching`, nets given up behind routes the build took
// away are searched again against the routes that stand (`BatchRouter::route_given_up`). The
// given-up nets of the kept attempt name only routes whose removal lets them through
// (`BatchRouter::name_blocking_routes`). Returns null, with the container as it was before the
// call, when an attempt failed (its handler copied into `error`), a callback failed or an
// interrupt is pending, and lets a C++ exception through with the container as it was too; on
// success `error` holds the kept attempt's reports.
std::unique_ptr<RoutingAttempt> route_and_build(Component& container, const RouteBuilder& builder,
                                                int32_t max_reroute_rounds, bool matching,
                                                const RoutingSteps& steps, ErrorHandler& error);

}  // namespace ostra
