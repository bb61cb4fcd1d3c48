#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/vector.hpp"
#include "routing/matching/insert_sizing.hpp"

namespace ostra {

// Members that all leave one straight source line and reach one parallel goal line in the same
// transverse order. Micrometres; `axis` 0 when the members travel along x.
struct RideBusFan {
    int32_t axis = 0;
    double source = 0.0;
    double goal = 0.0;
    std::vector<double> source_levels;
    std::vector<double> goal_levels;
};

// Common target of a fan and, per member, the level of its arm's middle run and the along
// coordinates of its two transverse runs.
struct RideBusPlan {
    bool handled = false;
    std::string notes;
    double target = 0.0;
    std::vector<double> rides;
    std::vector<double> source_risers;
    std::vector<double> goal_risers;
};

// False (fan untouched) for fewer than three members or when neither axis describes a fan.
bool find_ride_bus_fan(const std::vector<MatchMember>& members, RideBusFan& fan);

// `fixed`: per member the measure outside the rebuilt arm (empty: none); `target_floor` bounds
// the common target from below; `spacing` of 0 or less means 5.0.
void plan_ride_bus(RideBusPlan& plan, const RideBusFan& fan, const std::vector<MatchMember>& members,
                   const BendModel& model, const std::vector<double>& fixed, double target_floor,
                   double spacing);

// The six corner points of member i's arm (database units); empty for an index out of range.
std::vector<Vector2i> ride_bus_arm(const RideBusFan& fan, const RideBusPlan& plan, size_t i);

}  // namespace ostra
