#pragma once

#include <string>

namespace ostra {

// The folder for unnamed temporary files: $TMPDIR when it is set and not empty, else /tmp. Read
// on every call, so a change of the environment applies to the next file.
std::string temporary_folder();

// A new empty file in `folder` without a name (so the system removes it when its last descriptor
// is closed), open for reading and writing, owner-only, and closed on exec. Made with O_TMPFILE
// where the file system has it, else created under a unique name that is removed at once. The
// descriptor belongs to the caller; -1, with errno set, when no file can be created there (a
// folder that does not exist or cannot be written).
int open_unnamed_file(const std::string& folder);

}  // namespace ostra
