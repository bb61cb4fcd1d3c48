"""Query patterns cannot crash or hang the interpreter: long patterns and names, and patterns that
make a backtracking engine take exponential time, are answered promptly (each case runs in a
child interpreter, so that a crash or a hang fails the test instead of ending the run)."""

import re

import pytest
from fresh_interpreter import run_python
from interrupt_child import interrupt_call

import veltrane as vt


@pytest.fixture
def technology():
    return vt.basic_technology()


SCENE = """
import veltrane as vt
technology = vt.basic_technology()
strip = technology.ports["Strip"]
child = vt.Component("CHILD", technology)
top = vt.Component("TOP", technology)
top.add(vt.Reference(child, (10, 0)))

def named(name):
    child.add_port(vt.Port((0, 0), 0, strip), name)
    top.add_port(vt.Port((0, 0), 0, strip), name)
"""

CASES = {
    "100,000-character pattern": ("named('a' * 100_000)", "'a' * 100_000", True),
    "30,000-character name": ("named('a' * 30_000)", "'.*'", True),
    "nested stars": ("named('a' * 30)", "'(a*)*b'", False),
    "nested stars on a long name": ("named('a' * 30_000)", "'(a*)*b'", False),
    "overlapping alternatives": ("named('a' * 40 + '!')", "'(a|aa)+'", False),
}


@pytest.mark.parametrize("setup, pattern, matches", CASES.values(), ids=CASES.keys())
def test_patterns_are_answered_without_crash_or_hang(setup, pattern, matches):
    code = SCENE + setup + f"""
own = top.query({pattern})
placed = top.references[0].query({pattern})
below = top.query("CHILD", {pattern})
print(*(isinstance(found, vt.Port) for found in (own, placed, below)))
"""
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [str(matches)] * 3


@pytest.mark.parametrize(
    "pattern, reason",
    [
        ("(a)\\1", ": back-references and lookahead cannot be matched in bounded time."),
        ("(?!GND).*", ": back-references and lookahead cannot be matched in bounded time."),
        ("(" * 1001 + ")" * 1001, ": it nests groups more than 1000 deep or compiles to more than "
         "250000 instructions."),
        ("(?:a?){300000}", ": it nests groups more than 1000 deep or compiles to more than 250000 "
         "instructions."),
        ("a{2,1}", "."),
    ],
)  # fmt: skip
def test_patterns_that_cannot_be_bounded_are_refused(technology, pattern, reason):
    component = vt.Component("C", technology)
    message = f"'{pattern}' is not a valid regular expression{reason}"
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        component.query(pattern)


NAMES = ["P1", "P12", "PX", "IN_1", "OUT_2", "INOUT_3", "E", "EAST", "W", "W1", "W12", "NX", "N"]


@pytest.mark.parametrize(
    "pattern, names",
    [
        ("P[0-9]+", ["P1", "P12"]),
        ("(?:IN|OUT)_\\d", ["IN_1", "OUT_2"]),
        ("E.*|W\\w?", ["E", "EAST", "W", "W1"]),
        ("\\bN\\B.", ["NX"]),
        ("[^PIOEW].?", ["NX", "N"]),
    ],
)
def test_patterns_select_whole_names(technology, pattern, names):
    component = vt.Component("C", technology)
    for i, name in enumerate(NAMES):  # each port placed at x = its position in NAMES
        component.add_port(vt.Port((i, 0), 0, technology.ports["Strip"]), name)
    found = component.query(pattern)
    found = found if isinstance(found, list) else [found]
    assert sorted(NAMES[round(p.center[0])] for p in found) == sorted(names)


# Each name takes a good part of a second, below the step limit of a single match: a few minutes
# in all unless Ctrl-C stops the query.
QUERY = SCENE + """
for i in range(500):
    named(f"{i:03}" + "a" * 3000)

def call():
    top.query("[0-9]+(?:a?){3000}")
"""


def test_ctrl_c_stops_a_long_query():
    outcome, seconds = interrupt_call(QUERY)
    print(f"interrupted after {seconds:.3f} s")
    assert outcome == "KeyboardInterrupt"
    assert seconds < 5.0


def test_a_match_that_would_take_too_long_gives_up(technology):
    component = vt.Component("C", technology)
    component.add_port(vt.Port((0, 0), 0, technology.ports["Strip"]), "a" * 10_000)
    with pytest.raises(RuntimeError, match="^Matching a query pattern against a name of 10000 "
                       "characters takes more than 67108864 steps.$"):  # fmt: skip
        component.query("(?:a?){100000}")
