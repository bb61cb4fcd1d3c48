"""Runs a long call in a fresh interpreter and interrupts it as a terminal's Ctrl-C would."""

import os
import signal
import subprocess
import sys
import time

from fresh_interpreter import PACKAGE_PARENT

TESTS = os.path.dirname(os.path.abspath(__file__))

# The child handles SIGINT as an interactive interpreter does, even when this process was started
# with SIGINT ignored (as a background job).
PROLOGUE = """
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)
"""

EPILOGUE = """
print("started", flush=True)
try:
    call()
except KeyboardInterrupt:
    clean = globals().get("left_clean", lambda: True)()
    print("KeyboardInterrupt" if clean else "KeyboardInterrupt, not cleaned up", flush=True)
else:
    print("finished", flush=True)
"""


def interrupt_call(setup, delay=0.5, timeout=600, cue=None):
    """Runs `setup` (code that defines call() and, optionally, left_clean()) in a fresh interpreter
    that imports this veltrane and the test helpers, sends it SIGINT `delay` seconds after call()
    began (or, with a `cue`, after call() printed that line) and returns what the child reported
    with the seconds from the signal to the child's exit: "KeyboardInterrupt" when call() raised
    it and left_clean() holds afterwards, "finished" when call() returned, otherwise the child's
    error output."""
    child = subprocess.Popen(
        [sys.executable, "-c", PROLOGUE + setup + EPILOGUE],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join([PACKAGE_PARENT, TESTS])), cwd="/",
    )  # fmt: skip
    try:
        started = child.stdout.readline()
        if started != "started\n":
            raise AssertionError(f"set-up failed: {started}{child.communicate()[1]}")
        if cue is not None and child.stdout.readline() != cue + "\n":
            raise AssertionError(f"no cue: {child.communicate()}")
        time.sleep(delay)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
        return out.strip() or err, time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
