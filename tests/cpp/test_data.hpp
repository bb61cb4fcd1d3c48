#pragma once

#include <string>

namespace ostra_test {

// The path of the data file `name` (relative to tests/data, such as "gdsii/basic.gds") in the
// source tree, whose folder the build passes in: the tests find their data files whatever folder
// they start in.
inline std::string test_data_path(const std::string& name) {
    return std::string(OSTRA_TEST_DATA_DIR "/") + name;
}

}  // namespace ostra_test
