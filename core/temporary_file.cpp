#include "core/temporary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/detail/temporary_file.hpp"

namespace ostra {

std::string temporary_folder() {
    const char* variable = std::getenv("TMPDIR");
    return variable && *variable ? variable : "/tmp";
}

int open_unnamed_file(const std::string& folder) {
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) return fd;
#endif
    // Refused on a file system without unnamed files; a folder that takes no file at all fails
    // in the fallback too, and its errno is the one reported.
    return detail::open_removed_file(folder);
}

namespace detail {

int open_removed_file(const std::string& folder) {
    std::string name = folder + "/veltrane-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

}  // namespace detail

}  // namespace ostra
