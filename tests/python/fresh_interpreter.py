"""Runs code in a fresh interpreter that imports this same veltrane package."""

import os
import subprocess
import sys

import veltrane

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(veltrane.__file__)))


def run_python(code, cwd="/", timeout=None, input=None, **environment):
    """The finished process of `python -c code`, given the text `input` on a pipe as its standard
    input when not None; `environment` adds variables to the caller's."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT, **environment)
    return subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, cwd=str(cwd), env=env,
        timeout=timeout, input=input,
    )  # fmt: skip
