#pragma once

#include <iosfwd>
#include <memory>
#include <string>

namespace ostra {

// Byte streams over files for the object store. A stream whose file cannot be opened (or, for
// reading, read in full) is returned failed.

// The whole file, read into memory at once: the reader's seeks, position queries and small reads
// then cost no system call. The stream is read-only.
std::shared_ptr<std::iostream> open_file_for_reading(const std::string& path);

// A file created (or truncated) for writing through a 1 MiB buffer. Asking for the write position
// costs no system call; seeking elsewhere (to patch the header) writes the buffer out first, and
// so does flush. A failed write of the file leaves the stream bad.
std::shared_ptr<std::iostream> open_file_for_writing(const std::string& path);

}  // namespace ostra
