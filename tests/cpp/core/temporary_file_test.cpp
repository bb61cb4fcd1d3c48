/*
 * Tests how temporary_folder reads TMPDIR and how unnamed files are opened, running both
 * open_unnamed_file and its fallback open_removed_file through the same checks. An opened file
 * must have no link, owner-only permissions and close-on-exec. It must also lie in the given
 * folder and leave that folder empty. A missing folder must fail with ENOENT and not be created.
 */
#include "core/temporary_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "core/detail/temporary_file.hpp"

namespace fs = std::filesystem;

namespace {

// A new empty folder in the system's temporary directory, removed with what is in it when this
// goes.
struct TestFolder {
    TestFolder() {
        // The process id and the test name keep apart the folders of parallel test processes and
        // of different tests; remove_all first clears any leftover of the same name.
        path = fs::temp_directory_path() / ("temporary_file_test_" + std::to_string(::getpid()) +
                                            "_" +
                                            ::testing::UnitTest::GetInstance()
                                                ->current_test_info()
                                                ->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    ~TestFolder() { fs::remove_all(path); }

    fs::path path;
};

// Puts TMPDIR back as it was when this was made, however the test ends.
struct KeptTmpdir {
    KeptTmpdir() {
        // An unset TMPDIR leaves saved empty, and the destructor then unsets it rather than
        // setting an empty value.
        if (const char* value = std::getenv("TMPDIR")) saved = value;
    }
    KeptTmpdir(const KeptTmpdir&) = delete;
    KeptTmpdir& operator=(const KeptTmpdir&) = delete;
    ~KeptTmpdir() {
        if (saved)
            ::setenv("TMPDIR", saved->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    std::optional<std::string> saved;
};

// The function, and the fallback it takes on a file system without O_TMPFILE, called directly so
// that it runs whatever the test folder's file system has.
struct Opener {
    const char* name;
    int (*open)(const std::string& folder);
};
const Opener openers[] = {
    {"open_unnamed_file", ostra::open_unnamed_file},
    {"open_removed_file", ostra::detail::open_removed_file},
};

}  // namespace

TEST(TemporaryFileTest, FolderIsTmpdirWhenSetAndNotEmpty) {
    const KeptTmpdir kept;
    struct Case {
        const char* tmpdir;  // null: unset
        const char* folder;
    };
    // An empty TMPDIR counts as unset and gives /tmp, while a relative one is returned as given.
    const Case cases[] = {
        {"/some/large/disk", "/some/large/disk"},
        {"relative", "relative"},
        {"", "/tmp"},
        {nullptr, "/tmp"},
    };
    for (const Case& c : cases) {
        if (c.tmpdir)
            ::setenv("TMPDIR", c.tmpdir, 1);
        else
            ::unsetenv("TMPDIR");
        EXPECT_EQ(ostra::temporary_folder(), c.folder) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
}

TEST(TemporaryFileTest, FileIsUnnamedOwnerOnlyAndInTheFolder) {
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.name);
        const TestFolder folder;
        const int fd = opener.open(folder.path.string());
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct stat info;
        ASSERT_EQ(::fstat(fd, &info), 0);
        // A link count of 0 means the file has no name in any folder.
        EXPECT_EQ(info.st_nlink, 0u);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        const std::string link = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
        // The folder is made canonical because the link in /proc shows the resolved path, and the
        // temporary directory may be reached through a symlink.
        EXPECT_EQ(link.rfind(fs::canonical(folder.path).string() + "/", 0), 0u) << link;
        EXPECT_TRUE(fs::is_empty(folder.path));
        // Written and read back through the one descriptor.
        ASSERT_EQ(::write(fd, "abc", 3), 3);
        char back[3] = {};
        // pread reads at offset 0 whatever the descriptor's offset is, which the write moved to 3.
        ASSERT_EQ(::pread(fd, back, 3, 0), 3);
        EXPECT_EQ(std::string(back, 3), "abc");
        ::close(fd);
        // Closing the only descriptor leaves nothing behind in the folder.
        EXPECT_TRUE(fs::is_empty(folder.path));
    }
}

TEST(TemporaryFileTest, FolderThatDoesNotExistFailsWithItsError) {
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.name);
        const TestFolder folder;
        // errno is cleared first, so a value left by earlier calls cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(opener.open((folder.path / "missing").string()), -1);
        EXPECT_EQ(errno, ENOENT);
        // A failed open must not create the missing folder.
        EXPECT_FALSE(fs::exists(folder.path / "missing"));
    }
}
