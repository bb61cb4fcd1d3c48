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

// The ident of Python's main thread, taken when the module is initialised. The guard compares
// against it without running Python code: calling into Python there would let a pending SIGINT
// raise inside the guard, where it would be lost.
unsigned long main_thread_ident = 0;

bool on_main_thread() {
    return main_thread_ident != 0 && PyThread_get_thread_ident() == main_thread_ident;
}

}  // namespace

bool init_interrupt_guard() {
    PyRef threading(PyImport_ImportModule("threading"));
    if (!threading) return false;
    PyRef main(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    if (!main) return false;
    PyRef ident(PyObject_GetAttrString(main.get(), "ident"));
    if (!ident) return false;
    main_thread_ident = PyLong_AsUnsignedLong(ident.get());
    return !PyErr_Occurred();
}

InterruptGuard::InterruptGuard() {
    if (!on_main_thread()) return;
    if (guard_depth > 0) {
        ++guard_depth;
        installed = true;
        return;
    }
    const PyOS_sighandler_t current = PyOS_getsig(SIGINT);
    if (current == SIG_IGN || current == SIG_DFL || current == SIG_ERR) return;
    ostra::interrupt_requested.store(false, std::memory_order_relaxed);
    target.emplace();
    previous = PyOS_setsig(SIGINT, request_interrupt);
    installed = true;
    ++guard_depth;
}

InterruptGuard::~InterruptGuard() {
    if (!installed) return;
    installed = false;
    if (--guard_depth == 0) release();
}

void InterruptGuard::release() {
    PyOS_setsig(SIGINT, previous);
    target.reset();
}

bool InterruptGuard::finish() {
    if (!installed) return false;
    installed = false;
    if (--guard_depth > 0) return false;  // the outermost guard hands the signal on
    release();
    if (!ostra::interrupt_requested.exchange(false, std::memory_order_relaxed)) return false;
    // The work failed on the interrupt; Python's handler decides what the signal means.
    PyErr_Clear();
    PyErr_SetInterruptEx(SIGINT);
    if (PyErr_CheckSignals() < 0) return true;
    PyErr_SetString(PyExc_RuntimeError, ostra::interrupted_message);
    return true;
}

}  // namespace veltrane
