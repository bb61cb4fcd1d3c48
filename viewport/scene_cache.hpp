#pragma once

#include <string>

#include "viewport/sidecar.hpp"

namespace ostra {

// $XDG_CACHE_HOME/veltrane/live-viewer, else $HOME/.cache/veltrane/live-viewer, else
// <tmp>/veltrane-<euid>/live-viewer; relative variable values are ignored. Empty when none applies.
std::string default_cache_directory();

// Creates the missing levels of `directory` (mode 0700) and checks that it is a directory owned
// by this user that neither group nor others may write. False: do not cache there.
bool prepare_cache_directory(const std::string& directory);

}  // namespace ostra
