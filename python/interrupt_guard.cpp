#include "python/interrupt_guard.hpp"

#include "core/interrupt.hpp"
#include "python/py_ref.hpp"

namespace veltrane {

namespace {

// Guards in force on the main thread (only the main thread installs one).
int guard_depth = 0;

extern "C" void request_interrupt(int) {
    ostra::interrupt_requested.store(true, std::memory_order_relaxed);
}

// Python's own check (threading.main_thread() is threading.current_thread()); false on failure.
bool on_main_thread() {
    PyRef threading(PyImport_ImportModule("threading"));
    if (!threading) {
        PyErr_Clear();
        return false;
    }
    PyRef main(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    PyRef current(PyObject_CallMethod(threading.get(), "current_thread", nullptr));
    if (!main || !current) {
        PyErr_Clear();
        return false;
    }
    return main.get() == current.get();
}

}  // namespace

InterruptGuard::InterruptGuard() {
    if (guard_depth > 0) {
        ++guard_depth;
        installed = true;
        return;
    }
    if (!on_main_thread()) return;
    const PyOS_sighandler_t current = PyOS_getsig(SIGINT);
    if (current == SIG_IGN || current == SIG_DFL || current == SIG_ERR) return;
    ostra::interrupt_requested.store(false, std::memory_order_relaxed);
    previous = PyOS_setsig(SIGINT, request_interrupt);
    installed = true;
    ++guard_depth;
}

InterruptGuard::~InterruptGuard() {
    if (!installed) return;
    installed = false;
    if (--guard_depth == 0) PyOS_setsig(SIGINT, previous);
}

bool InterruptGuard::finish() {
    if (!installed) return false;
    installed = false;
    if (--guard_depth > 0) return false;  // the outermost guard hands the signal on
    PyOS_setsig(SIGINT, previous);
    if (!ostra::interrupt_requested.exchange(false, std::memory_order_relaxed)) return false;
    // The work failed on the interrupt; Python's handler decides what the signal means.
    PyErr_Clear();
    PyErr_SetInterruptEx(SIGINT);
    if (PyErr_CheckSignals() < 0) return true;
    PyErr_SetString(PyExc_RuntimeError, ostra::interrupted_message);
    return true;
}

}  // namespace veltrane
