#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "core/medium.hpp"
#include "core/units.hpp"

namespace ostra::detail {

// A length in database units written in micrometres, six significant digits.
inline void write_um(std::ostream& out, int64_t value) { out << to_micrometres(value); }

// The medium's repr, or "None".
inline std::string medium_repr(const std::shared_ptr<Medium>& medium) {
    return medium ? medium->to_string(true) : std::string("None");
}

}  // namespace ostra::detail
