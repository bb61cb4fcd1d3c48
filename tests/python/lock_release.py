"""Runs a call beside a Python thread that can only take steps while the call has released the
interpreter lock."""

import os
import signal
import sys
import threading
import time

import pytest

import veltrane

# SIGINT reaches Python only on the main thread, and not at all in a process that ignores it (one
# started as a background job).
needs_ctrl_c = pytest.mark.skipif(
    threading.current_thread() is not threading.main_thread()
    or signal.getsignal(signal.SIGINT) is signal.SIG_IGN,
    reason="Ctrl-C cannot reach this test (not the main thread, or SIGINT is ignored)",
)


def ctrl_c_once():
    """A change for run_beside_thread that sends this process SIGINT, as Ctrl-C would, the first
    time it is called; its list `sent` records that it did."""

    def send():
        if not send.sent:
            send.sent.append(True)
            os.kill(os.getpid(), signal.SIGINT)

    send.sent = []
    return send


def set_tolerance():
    veltrane.config.tolerance = 0.002


def run_beside_thread(call, change=set_tolerance):
    """Runs call() while a Python thread, which needs the interpreter lock to take a step, keeps
    calling change() (by default: setting config.tolerance to 0.002) once call has been entered.
    The switch interval is huge, so the thread can only step while call releases the lock.
    Returns the result of call, the thread's step count from just before the call to just after
    it and the tolerance after."""
    state = {"steps": 0, "armed": False, "stop": False}

    def beside():
        while not state["stop"]:
            state["steps"] += 1
            if state["armed"]:
                change()
            time.sleep(0)

    previous_interval = sys.getswitchinterval()
    thread = threading.Thread(target=beside)
    sys.setswitchinterval(1000.0)
    try:
        thread.start()
        while state["steps"] == 0:
            time.sleep(0)
        state["armed"] = True
        before = state["steps"]
        result = call()
        during = state["steps"] - before
        state["armed"] = False
        tolerance_after = veltrane.config.tolerance
    finally:
        state["stop"] = True
        sys.setswitchinterval(previous_interval)
        thread.join()
    return result, during, tolerance_after
