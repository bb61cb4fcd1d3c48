/*
 * Compares a caller's text with the core library's release string.
 */
#include "core/version.hpp"

#include <cstring>

namespace ostra {

// False for null; otherwise true only on an exact match.
bool version_matches(const char* text) { return text && std::strcmp(text, version) == 0; }

}  // namespace ostra
