/*
 * Applies ErrorHandler's recording rules: the first error sticks, and distinct warnings are kept
 * until an error arrives.
 */
#include "core/error_handler.hpp"

#include <utility>

namespace ostra {

void ErrorHandler::set_error(std::string&& new_message) {
    if (level >= error) return;
    level = error;
    message = std::move(new_message);
}

void ErrorHandler::report(int new_level, std::string&& new_message) {
    if (new_level == warning) {
        if (level >= error) return;
        for (const std::string& w : warnings)
            if (w == new_message) return;
        // Only the first warning is copied into message, so later warnings leave it unchanged.
        if (warnings.empty()) message = new_message;
        warnings.push_back(std::move(new_message));
        level = warning;
        return;
    }
    if (new_level > level) {
        level = new_level;
        message = std::move(new_message);
    }
}

}  // namespace ostra
