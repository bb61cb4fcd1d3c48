#pragma once

#include <atomic>

#include "core/error_handler.hpp"

namespace ostra {

// Asks long loads and writes to stop. Set from a signal handler of the Python layer (hence a
// lock-free atomic); the work polls it and fails with interrupted_message, cleaning up as after
// any other error. The Python layer clears it.
extern std::atomic<bool> interrupt_requested;

inline bool interrupt_pending() { return interrupt_requested.load(std::memory_order_relaxed); }

inline constexpr const char* interrupted_message = "operation interrupted";

// True, with interrupted_message stored as the handler's error, when an interrupt is pending.
inline bool stop_for_interrupt(ErrorHandler& error) {
    if (!interrupt_pending()) return false;
    error.set_error(interrupted_message);
    return true;
}

}  // namespace ostra
