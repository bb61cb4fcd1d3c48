#include "viewport/mapping_guard.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../temporary_path.hpp"
#include "viewport/sidecar.hpp"

namespace {

using ostra::ViewportSidecarMapping;

// A file of four pages of the letter Z, removed at the end.
struct PagedFile {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    std::string path;

    explicit PagedFile(const std::string& name) : path(ostra_test::temporary_path(name)) {
        std::ofstream(path, std::ios::binary) << std::string(4 * page, 'Z');
    }
    PagedFile(const PagedFile&) = delete;
    PagedFile& operator=(const PagedFile&) = delete;
    ~PagedFile() { std::filesystem::remove(path); }

    // Another process would do this: the file keeps only its first page.
    void cut_short() const { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(page)), 0); }
};

// The byte at `at`, read from memory each time.
uint8_t byte_at(const ViewportSidecarMapping& mapping, uint64_t at) {
    return static_cast<const volatile uint8_t*>(mapping.data)[at];
}

TEST(MappingGuardTest, ReadPastTheEndOfAFileCutShortGivesZerosAndMarksTheMappingLost) {
    PagedFile file("guard_lost.bin");
    auto mapping = ViewportSidecarMapping::open(file.path);
    ASSERT_TRUE(mapping);
    ASSERT_FALSE(mapping->in_memory);
    EXPECT_EQ(byte_at(*mapping, 3 * file.page), 'Z');
    mapping->release_pages();
    file.cut_short();
    EXPECT_EQ(byte_at(*mapping, 0), 'Z');
    EXPECT_EQ(mapping->lost.load(), 0);
    EXPECT_EQ(byte_at(*mapping, 2 * file.page), 0);
    EXPECT_EQ(mapping->lost.load(), 1);
}

TEST(MappingGuardTest, GuardsAreFreedWithTheirMappings) {
    PagedFile file("guard_reuse.bin");
    // More mappings, one after the other, than there are guards at once.
    for (int i = 0; i < 1100; ++i) {
        auto mapping = ViewportSidecarMapping::open(file.path);
        ASSERT_TRUE(mapping);
        ASSERT_FALSE(mapping->in_memory) << "mapping " << i;
    }
    auto mapping = ViewportSidecarMapping::open(file.path);
    ASSERT_TRUE(mapping);
    ASSERT_FALSE(mapping->in_memory);
    file.cut_short();
    EXPECT_EQ(byte_at(*mapping, 2 * file.page), 0);
    EXPECT_EQ(mapping->lost.load(), 1);
}

TEST(MappingGuardTest, FileIsReadIntoMemoryWhenNoGuardIsLeft) {
    PagedFile file("guard_full.bin");
    // In a child process, whose guards may all stay taken; a read through an unguarded mapping
    // would end it with SIGBUS.
    EXPECT_EXIT(
        {
            static std::vector<uint8_t> ranges(4096);
            static std::atomic<uint8_t> unused{0};
            size_t taken = 0;
            while (taken < ranges.size() && ostra::guard_mapping(&ranges[taken], 1, &unused))
                ++taken;
            auto mapping = ViewportSidecarMapping::open(file.path);
            if (taken == ranges.size() || !mapping || !mapping->in_memory) std::_Exit(1);
            mapping->release_pages();
            file.cut_short();
            for (uint64_t at = 0; at < mapping->size; at += 1000)
                if (byte_at(*mapping, at) != 'Z') std::_Exit(2);
            std::_Exit(mapping->lost.load() == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
