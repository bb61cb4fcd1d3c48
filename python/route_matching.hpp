#pragma once

// Path-length matching of route groups inside `_route_auto`.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "routing/builder/route_builder.hpp"
#include "routing/matching/insert_sizing.hpp"
#include "routing/matching/path_length_matching.hpp"

namespace veltrane {

// The matching groups of one `_route_auto` call, in the caller's order. The measures are
// borrowed: the argument tuple keeps them alive.
struct MatchingGroups {
    std::vector<uint64_t> keys;
    std::vector<std::shared_ptr<ostra::PathLengthMatching>> matchings;
    std::vector<ostra::StraightIndex> indices;
    std::vector<PyObject*> measures;
};

// Reads the `matching` argument: None or a sequence of (group key, PathLengthMatching, straight
// index, measure callable) tuples. False with a Python exception set.
bool parse_matching_groups(PyObject* object, MatchingGroups& groups);

// Matches every group on the routed results (changed in place) and returns the list of group
// reports; null with a Python exception pending or an error in the handler. `group_nets` receives
// each group's result positions in the group's route order.
PyObject* match_route_groups(std::vector<ostra::OpticalRouterResult>& results,
                             const MatchingGroups& groups,
                             const std::shared_ptr<ostra::Component>& bend,
                             ostra::OpticalRouter& router, const ostra::RouteBuilder& builder,
                             ostra::ErrorHandler& error,
                             std::vector<std::vector<std::size_t>>& group_nets);

// A group whose matched route then failed to be built is not handled: its report says so and
// why ("rK: its route could not be built: ..."). `routed` are the results the groups were matched
// on, `built` the same results after building. False with a Python exception set.
bool note_unbuilt_routes(PyObject* reports, const std::vector<std::vector<std::size_t>>& group_nets,
                         const std::vector<ostra::OpticalRouterResult>& routed,
                         const std::vector<ostra::OpticalRouterResult>& built);

}  // namespace veltrane
