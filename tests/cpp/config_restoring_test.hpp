#pragma once

#include <gtest/gtest.h>

#include "core/config_data.hpp"

namespace ostra_test {

// A test that may change the global grid and tolerance; both are put back after it.
class ConfigRestoringTest : public ::testing::Test {
protected:
    void SetUp() override { saved = ostra::config; }
    void TearDown() override {
        ostra::config.grid = saved.grid;
        ostra::config.tolerance = saved.tolerance;
    }
    ostra::ConfigData saved;
};

}  // namespace ostra_test
