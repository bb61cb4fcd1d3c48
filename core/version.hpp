#pragma once

namespace ostra {

// Release of the core library; the Python module publishes it as __version__.
inline constexpr const char* version = "1.5.4";

// Always true; gives the core library an object file of its own.
bool version_matches(const char* text);

}  // namespace ostra
