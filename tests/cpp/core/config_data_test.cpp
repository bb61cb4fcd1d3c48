/*
 * Checks the field defaults of a newly built ConfigData, and checks that the global ostra::config
 * starts with the same grid, tolerance and mesh refinement.
 */
#include "core/config_data.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ConfigDataTest, StartsWithTheDefaults) {
    const ostra::ConfigData defaults;
    EXPECT_EQ(defaults.grid, 100);
    EXPECT_EQ(defaults.tolerance, 500);
    EXPECT_EQ(defaults.mesh_refinement, 20.0);
    EXPECT_EQ(defaults.svg_reference_depth, -1);
    EXPECT_EQ(defaults.svg_label_scaling, -1.0);
    EXPECT_TRUE(defaults.svg_ports && defaults.svg_port_names && defaults.svg_labels &&
                defaults.svg_virtual_connections);
    EXPECT_FALSE(defaults.svg_reference_names || defaults.svg_reference_ports ||
                 defaults.svg_reference_port_names || defaults.svg_reference_labels ||
                 defaults.use_local_mode_solver);
    // Each of these five defaults is tested as a boolean and starts out empty or false.
    EXPECT_FALSE(defaults.default_technology || defaults.default_time_steppers ||
                 defaults.default_kwargs || defaults.native_prototype || defaults.medium_prototype);
}

TEST(ConfigDataTest, GlobalRecordHoldsTheDefaultGridAndTolerance) {
    // Reads the process-wide record that the core_records tests also change and then restore.
    EXPECT_EQ(ostra::config.grid, 100);
    EXPECT_EQ(ostra::config.tolerance, 500);
    EXPECT_EQ(ostra::config.mesh_refinement, 20.0);
}

}  // namespace
