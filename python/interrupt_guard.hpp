#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <csignal>
#include <optional>

#include "core/config_data.hpp"
#include "core/interrupt.hpp"
#include "python/status.hpp"

namespace veltrane {

// Records which thread is Python's main thread; called once when the module is initialised.
// False with the Python error set.
bool init_interrupt_guard();

// Lets Ctrl-C stop long core work (loads, writes, routing, fits, booleans) within moments instead
// of when the work ends. Built with the interpreter lock held on the main thread, it routes SIGINT
// to ostra::interrupt_requested and makes this thread its target (the core work of other threads
// never sees it: Python raises KeyboardInterrupt on the main thread only); `finish` restores
// Python's handler and, when the signal came, hands it to Python. Nested guards leave the
// outermost one in charge; on other threads, or when Python does not handle SIGINT, a guard does
// nothing.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // With the lock held again after the work: restores the handler; returns true with a Python
    // exception set (KeyboardInterrupt from the default handler) when the work was interrupted,
    // dropping any exception the failed work had set. A nested guard returns false: the work's
    // own error stands until the outermost guard finishes.
    bool finish();

private:
    // Ends the outermost guard's hold on SIGINT.
    void release();

    bool installed = false;
    PyOS_sighandler_t previous = nullptr;
    std::optional<ostra::InterruptTarget> target;
};

// call_core_unlocked for core work that stops on Ctrl-C by throwing ostra::Interrupted (the
// geometry engines' front ends, inside the InterruptibleScope this opens): false with
// KeyboardInterrupt set when it was interrupted, else as call_core_unlocked.
// A Ctrl-C that came while the operands were read, with Python's handler in place, is raised
// before the work starts. Work that cannot run long is simply call_core_unlocked: the guard's
// changes of the signal handler are a noticeable part of a small call.
template <class Function>
bool call_core_interruptible(const ostra::ConfigSnapshot& snapshot, bool may_run_long,
                             Function&& function) {
    if (!may_run_long) return call_core_unlocked(snapshot, function);
    if (PyErr_CheckSignals() < 0) return false;
    InterruptGuard interrupt;
    const bool completed = call_core_unlocked(snapshot, [&] {
        const ostra::InterruptibleScope scope;
        function();
    });
    return !interrupt.finish() && completed;
}

}  // namespace veltrane
