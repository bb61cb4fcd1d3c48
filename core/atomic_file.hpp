#pragma once

#include <cstdio>
#include <string>

namespace ostra {

// A file that replaces its target whole or not at all. The bytes go to a new temporary file beside
// the target, named "<target>.tmp.<process id>.<n>" (with the start of a name too long for that
// cut off), which commit() flushes, closes and renames over the target; dropping the object
// without a commit (a failure, an interrupt, an exception) removes the temporary file and leaves
// the target as it was. A symbolic link as the target is followed as open() follows it: the file
// it names is replaced or, when it does not exist yet, created; the link stays. Other hard links
// of a replaced file keep its old contents.
//
// The open refuses what open(target, "w") refuses, with the system's reason: a target without
// write permission for the caller's effective ids (the administrator's override included), a
// chain of links that loops, a name longer than its folder takes. A file is never written in
// place: where no temporary file can be created beside the target (a folder that takes no new
// file), the open fails, naming the folder, even when the target itself is writable. Only an
// existing target that is not a regular file (a device, a pipe), which a rename cannot replace,
// is written directly; one that cannot seek (a pipe) gets the file of a seeking writer only
// whole, from commit().
class AtomicFile {
  public:
    enum class Access {
        // A new file gets the usual mode (0666 less the umask); a replaced file keeps its mode
        // and, where allowed, its owner. commit() syncs the data to disk before the rename.
        shared,
        // Cache files: mode 0600, never created through a link, not synced.
        owner_only,
    };

    enum class Order {
        // Front to back: a device or a pipe takes the bytes as they are written.
        sequential,
        // With seeks back (to fill in a header). A target that cannot seek (a pipe) gets the
        // file only when it is complete: it is assembled in an unnamed scratch file in the
        // temporary folder ($TMPDIR, else /tmp), which commit() copies into the target, so a
        // write that fails before the commit sends it no byte.
        seeking,
    };

    // Creates the temporary file; check is_open() (failure() names the cause otherwise).
    explicit AtomicFile(const std::string& target, Access access = Access::shared,
                        Order order = Order::sequential);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // The descriptor to write (and seek) through; -1 when not open. Owned by this object.
    int descriptor() const { return fd_; }
    // A stdio stream over the descriptor, made on first use and owned by this object; the
    // descriptor must not be written directly afterwards. Null when not open.
    std::FILE* stdio();

    // Moves the complete file over the target (or copies it into a target that cannot seek).
    // False, with failure() set, when flushing, syncing, closing, renaming or copying fails; the
    // temporary file is removed then. Done once; later calls and calls after a failed open return
    // false.
    bool commit();
    // Closes and removes the temporary file without touching the target.
    void discard();

    // The system's text for the first failure, or empty. When no temporary file could be
    // created for lack of permission, the text names the folder and says why.
    const std::string& failure() const { return failure_; }
    // The system's error number of that failure, or 0.
    int failure_code() const { return failure_code_; }
    const std::string& target() const { return target_; }

  private:
    void fail(int code);
    bool close_file();
    bool send_to_pipe();

    std::string target_;
    // Empty when the target is a device or a pipe, written directly.
    std::string temporary_;
    int fd_ = -1;
    // A target that cannot seek, written by commit() from the scratch file at fd_; else -1.
    int pipe_ = -1;
    std::FILE* file_ = nullptr;
    bool sync_ = true;
    std::string failure_;
    int failure_code_ = 0;
};

// Removes the temporary files "<name><suffix>.tmp.<process id>.<n>" in `directory` whose process
// is gone (left by a writer that was killed). Files of running processes and every other file stay;
// failures are ignored.
void remove_stale_temporaries(const std::string& directory, const std::string& suffix);

}  // namespace ostra
