#include "core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory = fs::temp_directory_path() /
                    ("atomic_file_test_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Names in the directory, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(directory))
            result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    fs::path directory;
};

TEST_F(AtomicFileTest, CommitReplacesTheTargetAndKeepsItsMode) {
    const fs::path target = directory / "out.txt";
    write(target, "old contents");
    ::chmod(target.c_str(), 0640);
    {
        ostra::AtomicFile file(target.string());
        ASSERT_TRUE(file.is_open());
        std::fputs("new", file.stdio());
        // Nothing reaches the target before the commit.
        EXPECT_EQ(read(target), "old contents");
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(read(target), "new");
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicFileTest, DroppedFileLeavesTheTargetAndNoTemporaryFile) {
    const fs::path target = directory / "out.txt";
    write(target, "old contents");
    {
        ostra::AtomicFile file(target.string());
        ASSERT_TRUE(file.is_open());
        std::fputs("partial", file.stdio());
    }
    EXPECT_EQ(read(target), "old contents");
    EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicFileTest, NewFileGetsTheUmaskMode) {
    const fs::path target = directory / "new.txt";
    const mode_t mask = ::umask(022);
    {
        ostra::AtomicFile file(target.string());
        ASSERT_TRUE(file.commit());
    }
    ::umask(mask);
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(AtomicFileTest, LinkedTargetIsReplacedThroughTheLink) {
    const fs::path real = directory / "real.txt";
    const fs::path link = directory / "link.txt";
    write(real, "old");
    fs::create_symlink(real, link);
    {
        ostra::AtomicFile file(link.string());
        std::fputs("new", file.stdio());
        ASSERT_TRUE(file.commit());
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(real), "new");
}

TEST_F(AtomicFileTest, DirectoryOrMissingFolderFailsAtOnce) {
    ostra::AtomicFile at_directory(directory.string());
    EXPECT_FALSE(at_directory.is_open());
    EXPECT_FALSE(at_directory.failure().empty());
    ostra::AtomicFile missing((directory / "no" / "file").string());
    EXPECT_FALSE(missing.is_open());
    EXPECT_FALSE(missing.commit());
}

TEST_F(AtomicFileTest, DeviceTargetIsWrittenInPlace) {
    ostra::AtomicFile file("/dev/null");
    ASSERT_TRUE(file.is_open());
    std::fputs("discarded", file.stdio());
    EXPECT_TRUE(file.commit());
}

TEST_F(AtomicFileTest, StaleTemporariesOfGoneProcessesAreRemoved) {
    // A process that has ended: its id is free until reused.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string gone = std::to_string(child);
    const std::string alive = std::to_string(::getppid());
    write(directory / ("a.vtvs.tmp." + gone + ".3"), "x");
    write(directory / ("b.vtvs.tmp." + alive + ".0"), "x");
    write(directory / ("c.vtvl.tmp." + gone + ".1"), "x");
    write(directory / ("d.vtvs.tmp." + gone + ".x"), "x");
    write(directory / "e.vtvs", "x");
    ostra::remove_stale_temporaries(directory.string(), ".vtvs");
    EXPECT_EQ(names(), (std::vector<std::string>{"b.vtvs.tmp." + alive + ".0",
                                                 "c.vtvl.tmp." + gone + ".1",
                                                 "d.vtvs.tmp." + gone + ".x", "e.vtvs"}));
}

}  // namespace
