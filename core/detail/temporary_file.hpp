#pragma once

#include <string>

namespace ostra::detail {

// What `open_unnamed_file` falls back to on a file system without O_TMPFILE: a new empty file
// created in `folder` under a unique name, open for reading and writing, owner-only and closed on
// exec, whose name is removed at once, so that nothing is left in the folder. The descriptor
// belongs to the caller; -1, with errno set, when no file can be created there.
int open_removed_file(const std::string& folder);

}  // namespace ostra::detail
