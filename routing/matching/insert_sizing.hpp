#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/vector.hpp"

namespace ostra {

struct ErrorHandler;

// How one 90-degree bend counts in a measure: the measure of the bend component, its size (corner
// to each port, micrometres), the straight index along x and y and which index applies to an
// insert's transverse legs (negative: their mean, 0: index_x, otherwise index_y).
struct BendModel {
    double bend_measure = 0.0;
    double bend_size = 0.0;
    double index_x = 1.0;
    double index_y = 1.0;
    int32_t axis = -1;

    // What one bend adds over the two straight runs it replaces.
    double corner_excess() const { return bend_measure - bend_size * (index_x + index_y); }
    double axis_index() const { return axis < 0 ? (index_x + index_y) / 2 : axis == 0 ? index_x : index_y; }
};

// A matching group's straight index: the measure of one micrometre of straight waveguide along
// x and along y.
struct StraightIndex {
    double x = 1.0;
    double y = 1.0;
};

// One member of a matching group as the planners see it.
struct MatchMember {
    double length = 0.0;
    int32_t bends = 0;
    Vector2i source{0, 0};
    Vector2i goal{0, 0};
};

enum class InsertKind : uint8_t { Trombone = 0, Staircase = 1, Shallow = 2 };

// Measure added by an insert of the given depth (micrometres); loops below 1 count as 1.
double insert_gain(InsertKind kind, int32_t loops, const BendModel& model, double depth);
// Depth needed to add `gain`, never below twice the bend size.
double insert_depth(InsertKind kind, int32_t loops, const BendModel& model, double gain);
// Smallest gain of an insert carrying `bends` bends; -1 when no insert carries that many.
double minimum_insert_gain(int32_t bends, const BendModel& model);

// Corner polylines of the bend-built inserts between `from` and `to` (database units); the
// insert runs along y when `vertical`. Centre, width, depth and spacing are micrometres; depths
// are rounded to the configured grid.
std::vector<Vector2i> trombone_points(Vector2i from, Vector2i to, bool vertical, int32_t loops,
                                      double center, double width, double depth, double spacing);
std::vector<Vector2i> staircase_points(Vector2i from, Vector2i to, bool vertical, double center,
                                       double width, double depth);

// One target per net from the measured values, the group's targets and offsets; empty with the
// error when the sizes disagree.
std::vector<double> resolve_targets(const std::vector<double>& measured,
                                    const std::vector<double>& targets,
                                    const std::vector<double>& offsets, ErrorHandler& error);

// Common final bend count of a group whose members must end with equal bend counts.
struct BendCensusPlan {
    bool handled = false;
    std::string notes;
    int32_t bend_count = 0;
    double target = 0.0;
    std::vector<int32_t> added_bends;
};

// `floor` is the lowest common target the group asked for: the plan's target never falls below it
// (members that get no bends must then already be within tolerance of it).
void plan_bend_census(BendCensusPlan& plan, const std::vector<MatchMember>& members,
                      const BendModel& model, double tolerance, double floor = -HUGE_VAL);

}  // namespace ostra
