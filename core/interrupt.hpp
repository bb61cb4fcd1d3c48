#pragma once

#include <atomic>

namespace ostra {

// Asks long loads and writes to stop. Set from a signal handler of the Python layer (hence a
// lock-free atomic); the work polls it and fails with interrupted_message, cleaning up as after
// any other error. The Python layer clears it.
extern std::atomic<bool> interrupt_requested;

inline bool interrupt_pending() { return interrupt_requested.load(std::memory_order_relaxed); }

inline constexpr const char* interrupted_message = "operation interrupted";

}  // namespace ostra
