#pragma once

#include <string>
#include <vector>

namespace ostra {

// Collects the outcome of one core call without exceptions: at most one error (the first one
// recorded wins) and the distinct warnings in the order first reported. Level 0 means nothing
// was recorded, 1 warnings only, 2 an error; the level never decreases. Callers test
// `level >= 2` after a nested call and stop, returning null, false or an empty result.
struct ErrorHandler {
    static constexpr int clean = 0;
    static constexpr int warning = 1;
    static constexpr int error = 2;

    int level = clean;
    // The error message at level 2; at level 1 a copy of the first warning.
    std::string message;
    // Distinct warnings in the order first reported.
    std::vector<std::string> warnings;

    // Records an error unless one is recorded already. The message is moved from only when it is
    // taken; a message that is dropped stays with the caller.
    void set_error(std::string&& message);
    void set_error(const std::string& message) { set_error(std::string(message)); }
    void set_error(const char* message) { set_error(std::string(message)); }

    // Level 1 records a distinct warning (dropped after an error or when already present);
    // a higher level replaces the message when it raises the level; level 0 does nothing.
    void report(int new_level, std::string&& message);
    void report(int new_level, const std::string& message) {
        report(new_level, std::string(message));
    }
    void report(int new_level, const char* message) { report(new_level, std::string(message)); }

    // Shorthand for report(1, message).
    void warn(std::string message) { report(warning, std::move(message)); }

    bool failed() const { return level >= error; }
};

}  // namespace ostra
