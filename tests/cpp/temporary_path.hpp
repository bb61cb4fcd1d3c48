#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

// The name of a file at temporary_path(name), removed when this goes, however the test ends. The
// test makes the file.
struct TemporaryFile {
    explicit TemporaryFile(const std::string& name) : path(temporary_path(name)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { std::remove(path.c_str()); }

    const std::string path;
};

// A folder for a test that hands its files to another user: the system's temporary directory
// when every user may pass through each folder on the way to it, else /tmp when every user may
// pass through that (a temporary directory made by mktemp -d admits only its owner); empty when
// neither.
inline std::filesystem::path folder_every_user_reaches() {
    auto reachable = [](const std::filesystem::path& folder) {
        std::error_code error;
        std::filesystem::path step = std::filesystem::canonical(folder, error);
        if (error) return false;
        for (;; step = step.parent_path()) {
            struct stat info;
            if (::stat(step.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH)) return false;
            if (step == step.parent_path()) return true;
        }
    };
    for (const std::filesystem::path& folder :
         {std::filesystem::temp_directory_path(), std::filesystem::path("/tmp")}) {
        if (reachable(folder)) return folder;
    }
    return {};
}

}  // namespace ostra_test
