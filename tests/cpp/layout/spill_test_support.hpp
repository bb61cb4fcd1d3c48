#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "layout/spill_file.hpp"

namespace layout_test {

// A fresh directory for named spill files, removed with its contents afterwards.
class SpillDirectory {
public:
    SpillDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "spill_test_XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~SpillDirectory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }

    // Names of the files in the directory.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string path;
};

// A spill file holding the records, positioned at its end as after writing.
template <typename Record>
ostra::layout::SpillFile spill_file_of(const std::vector<Record>& records,
                                       const std::string& directory = "") {
    ostra::layout::SpillFile file(ostra::layout::open_spill_file(directory));
    for (const Record& record : records) ostra::layout::write_spill_record(file.get(), record);
    std::fflush(file.get());
    return file;
}

// Every record of the file from its current position to its end.
template <typename Record>
std::vector<Record> records_of(std::FILE* file) {
    std::vector<Record> records;
    Record record;
    while (ostra::layout::read_spill_record(file, record)) records.push_back(record);
    return records;
}

}  // namespace layout_test
