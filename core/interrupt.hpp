#pragma once

#include <atomic>
#include <stdexcept>

#include "core/error_handler.hpp"

namespace ostra {

// Asks the long work of one thread to stop: the thread inside an InterruptTarget. Set from a
// signal handler of the Python layer (hence a lock-free atomic); the work polls interrupt_pending
// and fails with interrupted_message, cleaning up as after any other error. The Python layer
// clears it.
extern std::atomic<bool> interrupt_requested;

// Makes interrupt_requested stop the work of this thread while it lives. The Python layer opens
// one on the thread whose call Ctrl-C interrupts (Python's main thread); work on every other
// thread never sees the interrupt and runs to its end. Targets nest.
class InterruptTarget {
public:
    InterruptTarget();
    ~InterruptTarget();
    InterruptTarget(const InterruptTarget&) = delete;
    InterruptTarget& operator=(const InterruptTarget&) = delete;
};

// True inside an InterruptTarget on this thread.
bool interrupt_targets_this_thread();

// True when an interrupt asks this thread's work to stop. Costs one relaxed load while none is
// requested.
inline bool interrupt_pending() {
    return interrupt_requested.load(std::memory_order_relaxed) && interrupt_targets_this_thread();
}

inline constexpr const char* interrupted_message = "operation interrupted";

// True, with interrupted_message stored as the handler's error, when an interrupt is pending.
inline bool stop_for_interrupt(ErrorHandler& error) {
    if (!interrupt_pending()) return false;
    error.set_error(interrupted_message);
    return true;
}

// Core work that has no error handler to report into (the geometry engines' front ends) stops on
// an interrupt by throwing Interrupted, but only on a thread inside an InterruptibleScope: the
// core's own callers of that work expect it to run to its end.
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error(interrupted_message) {}
};

// Lets throw_if_interrupted throw on this thread while it lives. Scopes nest.
class InterruptibleScope {
public:
    InterruptibleScope();
    ~InterruptibleScope();
    InterruptibleScope(const InterruptibleScope&) = delete;
    InterruptibleScope& operator=(const InterruptibleScope&) = delete;
};

// True inside an InterruptibleScope on this thread.
bool interruptible();

// Throws Interrupted when an interrupt is pending inside an InterruptibleScope.
inline void throw_if_interrupted() {
    if (interrupt_pending() && interruptible()) throw Interrupted();
}

}  // namespace ostra
