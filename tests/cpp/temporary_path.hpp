#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace ostra_test {

// A path in the system's temporary directory that is unique to this test process, so test runs
// of several build trees at once never share a file.
inline std::string temporary_path(const std::string& name) {
    std::string file = "veltrane_";
    file.append(std::to_string(::getpid())).append("_").append(name);
    return (std::filesystem::temp_directory_path() / file).string();
}

}  // namespace ostra_test
