#include "core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/cpp/temporary_path.hpp"

// The calls that commit() makes to finish a file pass through these wrappers: the test program is
// linked with --wrap for each (CMakeLists.txt). A test can make the next call of one fail, and
// can record the order of the calls.
namespace system_calls {

// The call that fails next (once), with this error; null for none. (Plain values: the calls
// may come before this file's objects are constructed.)
const char* failing = nullptr;
constexpr int failure_code = EIO;
// The calls made while `recording`, each with the descriptor or path it was given.
bool recording = false;
std::vector<std::string> made;

// Records the call; true when it is to fail, with errno set.
bool fails(const char* call, const std::string& argument) {
    if (recording) made.push_back(std::string(call) + " " + argument);
    if (!failing || std::strcmp(failing, call) != 0) return false;
    failing = nullptr;
    errno = failure_code;
    return true;
}

}  // namespace system_calls

extern "C" {
int __real_fflush(std::FILE* file);
int __real_fsync(int fd);
int __real_fclose(std::FILE* file);
int __real_close(int fd);
int __real_rename(const char* from, const char* to);

int __wrap_fflush(std::FILE* file) {
    if (system_calls::fails("fflush", std::to_string(file ? ::fileno(file) : -1))) return EOF;
    return __real_fflush(file);
}
int __wrap_fsync(int fd) {
    if (system_calls::fails("fsync", std::to_string(fd))) return -1;
    return __real_fsync(fd);
}
// A close that fails has still released the descriptor, as on Linux.
int __wrap_fclose(std::FILE* file) {
    const std::string fd = std::to_string(file ? ::fileno(file) : -1);
    const int result = __real_fclose(file);
    return system_calls::fails("fclose", fd) ? EOF : result;
}
int __wrap_close(int fd) {
    const int result = __real_close(fd);
    return system_calls::fails("close", std::to_string(fd)) ? -1 : result;
}
int __wrap_rename(const char* from, const char* to) {
    if (system_calls::fails("rename", to)) return -1;
    return __real_rename(from, to);
}
}

namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override { make_directory_in(fs::temp_directory_path()); }
    void TearDown() override { fs::remove_all(directory); }

    // Makes the test's folder anew in `parent`, in place of the one it had.
    void make_directory_in(const fs::path& parent) {
        if (!directory.empty()) fs::remove_all(directory);
        directory = parent / ("atomic_file_test_" + std::to_string(::getpid()) + "_" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    // For a test whose child gives up the administrator's rights: makes the test's folder anew
    // where that child reaches it; false when there is no such place.
    bool move_where_every_user_reaches() {
        const fs::path parent = ostra_test::folder_every_user_reaches();
        if (parent.empty()) return false;
        make_directory_in(parent);
        return true;
    }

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

TEST_F(AtomicFileTest, DanglingLinkCreatesTheFileItNames) {
    // A relative link is read from its own folder, whatever the current folder is.
    fs::create_directories(directory / "links");
    fs::create_directories(directory / "files");
    const fs::path link = directory / "links" / "out.txt";
    fs::create_symlink("../files/new.txt", link);
    {
        ostra::AtomicFile file(link.string());
        ASSERT_TRUE(file.is_open()) << file.failure();
        std::fputs("new", file.stdio());
        ASSERT_TRUE(file.commit()) << file.failure();
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(directory / "files" / "new.txt"), "new");
}

TEST_F(AtomicFileTest, LinkLoopFailsWithTheSystemsReason) {
    fs::create_symlink("b", directory / "a");
    fs::create_symlink("a", directory / "b");
    ostra::AtomicFile file((directory / "a").string());
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.failure(), std::strerror(ELOOP));
    EXPECT_EQ(file.failure_code(), ELOOP);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AtomicFileTest, TargetWithoutWritePermissionIsRefusedAndKept) {
    if (!move_where_every_user_reaches())
        GTEST_SKIP() << "another user can reach neither the temporary directory nor /tmp";
    const fs::path target = directory / "out.txt";
    write(target, "old contents");
    ::chmod(target.c_str(), 0444);
    // The folder takes new files from anyone: only the file's own permission refuses.
    ::chmod(directory.c_str(), 0777);
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
            ostra::AtomicFile file(target.string());
            std::fprintf(stderr, "[%s]", file.failure().c_str());
            std::_Exit(file.is_open() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "\\[Permission denied\\]");
    EXPECT_EQ(read(target), "old contents");
    EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
    if (::geteuid() != 0) return;
    // The administrator writes it all the same, as open() lets him; the mode stays.
    {
        ostra::AtomicFile file(target.string());
        std::fputs("new", file.stdio());
        ASSERT_TRUE(file.commit()) << file.failure();
    }
    EXPECT_EQ(read(target), "new");
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST_F(AtomicFileTest, LongestNameIsWrittenThroughAShortenedTemporaryName) {
    // Names of two-byte characters, 255 and 254 bytes long: the cut that makes room for the
    // temporary name's ending falls inside a character for one of them.
    std::string two_byte;
    while (two_byte.size() < 248) two_byte += "\xc3\xa9";
    for (const std::string& name : {two_byte + "\xc3\xa9.vtvs", two_byte + "x.vtvs"}) {
        SCOPED_TRACE(name.size());
        const fs::path target = directory / name;
        write(target, "old contents");
        ostra::AtomicFile file(target.string());
        ASSERT_TRUE(file.is_open()) << file.failure();
        const std::vector<std::string> during = names();
        ASSERT_EQ(during.size(), 2u);
        const std::string& temporary = during[0] == name ? during[1] : during[0];
        EXPECT_LE(temporary.size(), 255u);
        // It keeps its ending (what stale temporaries are known by) and starts with a whole
        // character.
        EXPECT_NE(temporary.find(".vtvs.tmp." + std::to_string(::getpid()) + "."),
                  std::string::npos);
        EXPECT_EQ(temporary.substr(0, 2), "\xc3\xa9");
        std::fputs("new", file.stdio());
        ASSERT_TRUE(file.commit()) << file.failure();
        EXPECT_EQ(read(target), "new");
        EXPECT_EQ(names(), std::vector<std::string>{name});
        fs::remove(target);
    }
}

TEST_F(AtomicFileTest, NameLongerThanTheFolderTakesIsRefusedBeforeWriting) {
    // As open() refuses it: the temporary name would be cut to fit, the rename at the end not.
    for (const auto access : {ostra::AtomicFile::Access::shared,
                              ostra::AtomicFile::Access::owner_only}) {
        ostra::AtomicFile file((directory / std::string(256, 'x')).string(), access);
        EXPECT_FALSE(file.is_open());
        EXPECT_EQ(file.failure_code(), ENAMETOOLONG);
        EXPECT_EQ(file.failure(), std::strerror(ENAMETOOLONG));
        EXPECT_EQ(names(), std::vector<std::string>{});
    }
}

TEST_F(AtomicFileTest, DirectoryOrMissingFolderFailsAtOnce) {
    ostra::AtomicFile at_directory(directory.string());
    EXPECT_FALSE(at_directory.is_open());
    EXPECT_FALSE(at_directory.failure().empty());
    ostra::AtomicFile missing((directory / "no" / "file").string());
    EXPECT_FALSE(missing.is_open());
    EXPECT_FALSE(missing.commit());
}

TEST_F(AtomicFileTest, CommitSyncsTheDataBeforeTheRename) {
    const fs::path target = directory / "out.txt";
    ostra::AtomicFile file(target.string());
    ASSERT_TRUE(file.is_open());
    const std::string fd = std::to_string(file.descriptor());
    std::fputs("new", file.stdio());
    system_calls::made.clear();
    system_calls::recording = true;
    const bool committed = file.commit();
    system_calls::recording = false;
    ASSERT_TRUE(committed) << file.failure();
    const auto& made = system_calls::made;
    const auto synced = std::find(made.begin(), made.end(), "fsync " + fd);
    const auto renamed = std::find(made.begin(), made.end(), "rename " + target.string());
    ASSERT_NE(synced, made.end());
    EXPECT_LT(synced, renamed);
}

TEST_F(AtomicFileTest, FailedCommitLeavesTheTargetAndNoTemporaryFile) {
    const fs::path target = directory / "out.txt";
    // Written through the stdio stream, then straight to the descriptor.
    const std::vector<std::pair<const char*, bool>> steps = {
        {"fflush", true}, {"fsync", true}, {"fclose", true}, {"rename", true},
        {"fsync", false}, {"close", false}, {"rename", false}};
    for (const auto& [step, through_stdio] : steps) {
        SCOPED_TRACE(std::string(step) + (through_stdio ? " (stdio)" : " (descriptor)"));
        write(target, "old contents");
        ostra::AtomicFile file(target.string());
        ASSERT_TRUE(file.is_open());
        if (through_stdio)
            std::fputs("new contents", file.stdio());
        else
            ASSERT_EQ(::write(file.descriptor(), "new", 3), 3);
        system_calls::failing = step;
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(system_calls::failing, nullptr);  // the step was reached
        system_calls::failing = nullptr;
        EXPECT_EQ(file.failure(), std::strerror(system_calls::failure_code));
        EXPECT_EQ(read(target), "old contents");
        EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
        EXPECT_FALSE(file.commit());
    }
}

TEST_F(AtomicFileTest, WritableFileInAFolderThatTakesNoNewFileIsNotWrittenInPlace) {
    if (!move_where_every_user_reaches())
        GTEST_SKIP() << "another user can reach neither the temporary directory nor /tmp";
    const fs::path target = directory / "out.txt";
    write(target, "old contents");
    ::chmod(target.c_str(), 0666);
    ::chmod(directory.c_str(), 0555);
    const std::string folder = fs::canonical(directory).string();
    // The administrator creates files in any folder: the child gives up that right first.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
            ostra::AtomicFile file(target.string());
            std::fputs(file.failure().c_str(), stderr);
            std::_Exit(file.is_open() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "no new file can be created in the folder '" + folder +
            "' \\(Permission denied\\), and a file is only ever replaced whole");
    ::chmod(directory.c_str(), 0755);
    EXPECT_EQ(read(target), "old contents");
    EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicFileTest, RelativeTargetInAFolderThatTakesNoNewFileNamesThatFolder) {
    if (!move_where_every_user_reaches())
        GTEST_SKIP() << "another user can reach neither the temporary directory nor /tmp";
    const fs::path target = directory / "out.gds";
    write(target, "old contents");
    ::chmod(target.c_str(), 0666);
    ::chmod(directory.c_str(), 0555);
    const std::string folder = fs::canonical(directory).string();
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
            if (::chdir(directory.c_str()) != 0) std::_Exit(3);
            ostra::AtomicFile file("out.gds");
            std::fputs(file.failure().c_str(), stderr);
            std::_Exit(file.is_open() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "no new file can be created in the folder '" + folder +
            "' \\(Permission denied\\), and a file is only ever replaced whole");
    ::chmod(directory.c_str(), 0755);
    EXPECT_EQ(read(target), "old contents");
}

TEST_F(AtomicFileTest, DeviceTargetIsWrittenInPlace) {
    // A device that can seek is written directly by a seeking writer too.
    for (const auto order : {ostra::AtomicFile::Order::sequential,
                             ostra::AtomicFile::Order::seeking}) {
        ostra::AtomicFile file("/dev/null", ostra::AtomicFile::Access::shared, order);
        ASSERT_TRUE(file.is_open());
        struct stat info;
        ASSERT_EQ(::fstat(file.descriptor(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        std::fputs("discarded", file.stdio());
        EXPECT_TRUE(file.commit());
    }
}

TEST_F(AtomicFileTest, PipeGetsTheFileOfASeekingWriterWholeOrNotAtAll) {
    const fs::path pipe = directory / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "committed" : "dropped");
        std::string received;
        std::thread reader([&] { received = read(pipe); });
        {
            ostra::AtomicFile file(pipe.string(), ostra::AtomicFile::Access::shared,
                                   ostra::AtomicFile::Order::seeking);
            EXPECT_TRUE(file.is_open()) << file.failure();
            if (!file.is_open()) ::close(::open(pipe.c_str(), O_WRONLY));  // lets the reader end
            EXPECT_EQ(::write(file.descriptor(), "....body", 8), 8);
            // The writer goes back to fill in its header.
            EXPECT_EQ(::pwrite(file.descriptor(), "head", 4, 0), 4);
            if (committed) {
                EXPECT_TRUE(file.commit()) << file.failure();
            }
        }
        reader.join();
        EXPECT_EQ(received, committed ? "headbody" : "");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"pipe"});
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
