"""Query patterns: whole names matched character by character in the ECMAScript grammar, judged
against Python's `re`; patterns and names that would crash or hang an engine are answered
promptly (those cases run in a child interpreter, so that a crash or a hang fails the test
instead of ending the run)."""

import random
import re
import struct

import pytest
from fresh_interpreter import run_python
from interrupt_child import interrupt_call

import veltrane as vt


@pytest.fixture
def technology():
    return vt.basic_technology()


def with_ports(technology, names):
    """A component with a port of each name, placed at x = its position in `names`."""
    component = vt.Component("C", technology)
    for i, name in enumerate(names):
        component.add_port(vt.Port((i, 0), 0, technology.ports["Strip"]), name)
    return component


def selected(component, names, pattern):
    found = component.query(pattern)
    found = found if isinstance(found, list) else [found]
    return sorted(names[round(p.center[0])] for p in found)


SCENE = """
import resource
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
    "2^40 empty groups": ("named('x')", "'x(?:){1099511627776}'", True),
    "empty groups of empty groups": ("named('x')", "'x((){100000}){100000}'", True),
    "2^64 + 1 groups of nothing": ("named('x')", "'x(?:a{0}){18446744073709551617}'", True),
    "lookahead on a long name": ("named('a' * 30_000)", "'(?!b)(?=a).*a'", True),
    "back-reference on a long name": ("named('a' * 15_000 + '_' + 'a' * 15_000)", "'(\\\\w+)_\\\\1'",
                                      True),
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


def test_a_long_refused_pattern_costs_little_memory():
    code = SCENE + """
pattern = "a" * 10_000_000
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    top.query(pattern)
except ValueError as error:
    print(str(error).endswith("compiles to more than 250000 instructions."))
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stderr
    refused, growth_mib = result.stdout.split()
    assert refused == "True"
    assert int(growth_mib) < 200  # the pattern itself, its UTF-8 copy and the message: ~40 MiB


def test_a_long_class_costs_little_memory():
    # Each of the 5,000,000 members names 11 ranges; merged, they are the same 11.
    code = SCENE + """
named("x")
members = "\\\\S" * 5_000_000
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(isinstance(top.query("[" + members + "]"), vt.Port), top.query("[^" + members + "]") == [])
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stderr
    *answers, growth_mib = result.stdout.split()
    assert answers == ["True", "True"]
    assert int(growth_mib) < 200  # the two patterns themselves: ~20 MiB


TOO_LARGE = ": it nests groups more than 1000 deep or compiles to more than 250000 instructions."


@pytest.mark.parametrize(
    "pattern, shown, reason",
    [
        ("(" * 1001 + ")" * 1001, None, TOO_LARGE),
        ("(?:a?){300000}", None, TOO_LARGE),
        ("a{0,18446744073709551617}", None, TOO_LARGE),
        ("(a)\\1{300000}", None, TOO_LARGE),
        ("a{2,1}", None, "."),
        ("a{18446744073709551617,18446744073709551616}", None, "."),
        ("[\\8]", None, "."),
        ("(a)\\2", None, "."),
        ("(?<=a)b", None, "."),
        ("a\0(", "a\\x00(", "."),
        ("\0\0[", "\\x00\\x00[", "."),
    ],
)  # fmt: skip
def test_patterns_that_cannot_be_read_are_refused(technology, pattern, shown, reason):
    component = vt.Component("C", technology)
    message = f"'{shown or pattern}' is not a valid regular expression{reason}"
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        component.query(pattern)


NAMES = ["P1", "P12", "PX", "IN_1", "OUT_2", "INOUT_3", "E", "EAST", "W", "W1", "W12", "NX", "N",
         "tmp_1", "tmp_x", "a_a", "ab_ab", "ab_ba", "é", "éé", "è", "Ā", "Pé", "a", "aa",
         "ab"]  # fmt: skip


@pytest.mark.parametrize(
    "pattern, names",
    [
        ("P[0-9]+", ["P1", "P12"]),
        ("(?:IN|OUT)_\\d", ["IN_1", "OUT_2"]),
        ("E.*|W\\w?", ["E", "EAST", "W", "W1"]),
        ("\\bN\\B.", ["NX"]),
        ("(?!tmp_).*_.*", ["IN_1", "OUT_2", "INOUT_3", "a_a", "ab_ab", "ab_ba"]),
        ("(\\w+)_\\1", ["a_a", "ab_ab"]),
        ("(?=.*\\d)[A-Z]+\\d", ["P1", "W1"]),
        ("[é]", ["é"]),
        ("[\\xe9]", ["é"]),
        ("[\\u00e9]", ["é"]),
        ("\\xe9", ["é"]),
        ("é+", ["é", "éé"]),
        ("[^é]", ["E", "N", "W", "Ā", "a", "è"]),
        ("[é]{2}", ["éé"]),
        ("P.", ["P1", "PX", "Pé"]),
        ("[\\u0100]", ["Ā"]),
        ("[\\xe0-\\u0100]+", ["Ā", "è", "é", "éé"]),
        # What a lookahead captured is undone when the match returns before it, and a negative
        # lookahead keeps nothing of what it found.
        ("(?:(?=(a))ab|a)\\1", ["a"]),
        ("(?:(?!(a)b)c|a)\\1b", ["ab"]),
    ],
)
def test_patterns_select_whole_names(technology, pattern, names):
    assert selected(with_ports(technology, NAMES), NAMES, pattern) == sorted(names)


def gds_record(kind, data_type, data=b""):
    data += b"\0" * (len(data) % 2)
    return struct.pack(">HBB", 4 + len(data), kind, data_type) + data


def test_names_that_are_not_utf8_match_as_python_shows_them(technology, tmp_path):
    # A library whose cell "TOP" places a cell named b"C\xe9" (Latin-1, not UTF-8).
    date = struct.pack(">12h", *([2026, 1, 1, 0, 0, 0] * 2))
    units = bytes.fromhex("3e4189374bc6a7f0" "3944b82fa09b5a54")  # 1e-3 and 1e-9 as GDSII reals
    cell = b"C\xe9"
    (tmp_path / "latin1.gds").write_bytes(
        gds_record(0x00, 2, struct.pack(">h", 600)) + gds_record(0x01, 2, date)
        + gds_record(0x02, 6, b"LIB") + gds_record(0x03, 5, units)
        + gds_record(0x05, 2, date) + gds_record(0x06, 6, cell) + gds_record(0x07, 0)
        + gds_record(0x05, 2, date) + gds_record(0x06, 6, b"TOP")
        + gds_record(0x0A, 0) + gds_record(0x12, 6, cell) + gds_record(0x10, 3, bytes(8))
        + gds_record(0x11, 0) + gds_record(0x07, 0) + gds_record(0x04, 0)
    )  # fmt: skip
    top = vt.load_layout(tmp_path / "latin1.gds", technology)["TOP"]
    child = top.references[0].component
    child.add_port(vt.Port((0, 0), 0, technology.ports["Strip"]), "P")
    assert child.name == "C\ufffd"
    for pattern in ["C\ufffd", "C\\uFFFD", "C.", "C[^\xe9]", "C\\W"]:
        assert isinstance(top.query(pattern, "P"), vt.Port), pattern
    for pattern in ["C\xe9", "C..", "C\\w"]:
        assert top.query(pattern, "P") == [], pattern


# Random patterns against Python's `re` (fullmatch, re.ASCII). Where the two grammars read a
# pattern differently, its Python form is translated: `.` also refuses \r and U+2028/U+2029,
# `^ $` are only the ends of the name (Python's `$` also takes a final line feed), `\s` takes the
# Unicode spaces, `\B` holds on the empty name, and a back-reference to a group that did not take
# part matches the empty text (`(?(k)\k)`). Back-references only name groups that are not
# repeated: ECMAScript starts captures empty at each repetition and Python does not; nor groups in
# a positive lookahead under any quantifier: ECMAScript drops a repetition that consumed nothing,
# with what it captured, and Python keeps it.
# Names and patterns draw on common characters and on every character that `\s`, `\w`, `\d`, `\b`
# and `.` treat specially (the Unicode spaces, the line terminators, the byte order mark), with
# some of their neighbours.
COMMON = ["a", "b", "_", "1", " ", "\t", "\r", "\n", "é", "€", "Ā", "\xa0"]
SPECIAL = ["\v", "\f", "\x1c", "\x85", "\u1680", "\u180e", *map(chr, range(0x2000, 0x200C)),
           "\u2027", "\u2028", "\u2029", "\u202a", "\u202f", "\u205f", "\u3000", "\ufeff"]
SPACES = "\\t\\n\\v\\f\\r \\xa0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff"
QUANTIFIERS = ["*", "+", "?", "{2}", "{0,2}", "{1,}", "{0}", "{1,3}", "{0,1}"]
HUGE_COUNTS = ["18446744073709551617", "1099511627776", "99999999999"]  # past 2^64, 2^40, 2^36


def character(rng):
    """A character of the alphabet, a special one about one time in four."""
    return rng.choice(SPECIAL if rng.random() < 0.25 else COMMON)


def spelled(rng, c):
    """A character of the alphabet as both grammars read it: itself or an escape."""
    if c in "\\^$.|?*+()[]{}-/":
        return "\\" + c
    escapes = {"\t": "\\t", "\r": "\\r", "\n": "\\n", "\v": "\\v", "\f": "\\f"}
    choices = [f"\\u{ord(c):04x}", escapes.get(c, c)]
    if ord(c) < 256:
        choices.append(f"\\x{ord(c):02x}")
    return rng.choice(choices)


class RandomPattern:
    """A random pattern as (ECMAScript form, Python form)."""

    def __init__(self, rng):
        self.rng = rng
        self.groups = 0
        self.referable = []  # closed groups outside any quantifier
        self.quantifiers = 0  # around the atom being made
        self.forms = self.disjunction(0, False)

    def disjunction(self, depth, quantified):
        count = 1 if self.rng.random() < 0.7 else self.rng.randint(2, 3)
        return self.joined([self.alternative(depth, quantified) for _ in range(count)], "|")

    def alternative(self, depth, quantified):
        return self.joined([self.term(depth, quantified) for _ in range(self.rng.randint(0, 3))])

    @staticmethod
    def joined(forms, separator=""):
        return separator.join(f[0] for f in forms), separator.join(f[1] for f in forms)

    def term(self, depth, quantified):
        rng = self.rng
        r = rng.random()
        if r < 0.06:
            return "^", "\\A"
        if r < 0.12:
            return "$", "\\Z"
        if r < 0.15:
            return rng.choice([("\\b", "\\b"), ("\\B", "(?!\\b)")])
        if r < 0.2 and self.referable:
            k = rng.choice(self.referable)
            return f"(?:\\{k})", f"(?({k})\\{k})"
        if r < 0.22:  # a count Python refuses, on an atom that matches the empty text only
            atom, count = rng.choice(["(?:)", "(?:a{0})", "()"]), rng.choice(HUGE_COUNTS)
            if atom == "()":
                self.groups += 1
            return f"{atom}{{{count}}}", "()" if atom == "()" else ""
        quantifier = rng.choice(QUANTIFIERS) if rng.random() < 0.4 else ""
        repeats = quantifier not in ("", "?", "{0}", "{0,1}")
        self.quantifiers += bool(quantifier)
        ecma, python = self.atom(depth, quantified or repeats)
        self.quantifiers -= bool(quantifier)
        quantifier += "?" if quantifier and rng.random() < 0.3 else ""
        return ecma + quantifier, python + quantifier

    def atom(self, depth, quantified):
        rng = self.rng
        r = rng.random()
        if depth < 3 and r < 0.25:
            # A group, or a lookahead that may capture what it sees: the match backtracks through
            # such captures when what follows fails.
            opening = rng.choice(["(", "(?:", "(?=", "(?!", "(?=(", "(?!("])
            capturing = opening.endswith("(")
            if opening.startswith("(?=") and self.quantifiers:
                quantified = True
            if capturing:
                self.groups += 1
                number = self.groups
            ecma, python = self.disjunction(depth + 1, quantified)
            if capturing and not quantified and number < 10:
                self.referable.append(number)
            closing = ")" * opening.count("(")
            return f"{opening}{ecma}{closing}", f"{opening}{python}{closing}"
        if r < 0.35:
            return ".", "[^\\n\\r\\u2028\\u2029]"
        if r < 0.5:
            return self.character_class()
        if r < 0.55:
            return rng.choice([("\\d", "\\d"), ("\\w", "\\w"), ("\\W", "\\W"), ("\\D", "\\D"),
                               ("\\s", f"[{SPACES}]"), ("\\S", f"[^{SPACES}]")])  # fmt: skip
        c = spelled(rng, character(rng))
        return c, c

    def character_class(self):
        rng = self.rng
        ecma = python = "^" if rng.random() < 0.4 else ""
        for _ in range(rng.randint(1, 3)):
            r = rng.random()
            if r < 0.3:
                first, last = sorted([character(rng), character(rng)], key=ord)
                member = f"{spelled(rng, first)}-{spelled(rng, last)}"
                ecma, python = ecma + member, python + member
            elif r < 0.45:
                escape = rng.choice(["\\d", "\\w", "\\s", "\\D", "\\W"])
                ecma, python = ecma + escape, python + (SPACES if escape == "\\s" else escape)
            else:
                member = spelled(rng, character(rng))
                ecma, python = ecma + member, python + member
        return f"[{ecma}]", f"[{python}]"


def test_random_patterns_select_the_names_python_re_selects(technology):
    rng = random.Random(20261215)
    compared = matched = 0
    for _ in range(150):
        names = sorted({"".join(character(rng) for _ in range(rng.randint(1, 5)))
                        for _ in range(20)})
        component = with_ports(technology, names)
        for _ in range(20):
            ecma, python = RandomPattern(rng).forms
            expected = [name for name in names if re.fullmatch(python, name, re.ASCII)]
            assert selected(component, names, ecma) == expected, (ecma, python)
            compared += len(names)
            matched += len(expected)
    assert matched > compared // 40  # the patterns are not mostly hopeless


# Each name takes a good part of a second, below the step limit of a single match: a few minutes
# in all unless Ctrl-C stops the query.
QUERIES = {
    "automaton": ('f"{i:03}" + "a" * 3000', "[0-9]+(?:a?){3000}"),
    "backtracking": ('f"{i:03}" + "a" * 21', "[0-9]+(a*)*\\\\1b"),
}


@pytest.mark.parametrize("name, pattern", QUERIES.values(), ids=QUERIES.keys())
def test_ctrl_c_stops_a_long_query(name, pattern):
    outcome, seconds = interrupt_call(SCENE + f"""
for i in range(500):
    named({name})

def call():
    top.query("{pattern}")
""")
    print(f"interrupted after {seconds:.3f} s")
    assert outcome == "KeyboardInterrupt"
    assert seconds < 5.0


def test_ctrl_c_stops_the_reading_of_long_patterns():
    # A class of 10 million characters takes a good part of a second to read: a minute in all.
    outcome, seconds = interrupt_call(SCENE + """
named("x")
pattern = "[" + "\\\\S" * 5_000_000 + "]"

def call():
    top.query(*[pattern] * 100)
""")
    print(f"interrupted after {seconds:.3f} s")
    assert outcome == "KeyboardInterrupt"
    assert seconds < 5.0


# Only text that fits in the rest of the name is compared, and comparing it costs little of the
# step limit. 29,989 is prime: `(a+)\1+` tries every length of its group.
@pytest.mark.parametrize("pattern", ["(a*)\\1", "(a*)b\\1", "(a+)\\1+", "(?=(a*))\\1b"])
def test_back_references_on_long_names_answer_as_python_re(technology, pattern):
    for name in ["a" * 29_999, "a" * 30_000, "a" * 29_989, "a" * 12_007 + "b",
                 "a" * 15_000 + "b" + "a" * 15_000, "a" * 20_000 + "b" + "a" * 12_000]:  # fmt: skip
        expected = re.fullmatch(pattern, name) is not None
        found = with_ports(technology, [name]).query(pattern)
        assert isinstance(found, vt.Port) == expected, (pattern, len(name))


STEPS = "takes more than 67108864 steps."


@pytest.mark.parametrize(
    "name, pattern, limit",
    [
        ("a" * 10_000, "(?:a?){100000}", STEPS),
        ("a" * 40, "(a*)*\\1b", STEPS),
        ("a" * 40, "(?=a)(a*)*\\1b", STEPS),
        ("a" * 5_000_000, "(?=a).*", "needs more than 4194304 positions to return to."),
    ],
    ids=["automaton", "backtracking", "lookahead", "saved positions"],
)
def test_a_match_that_would_take_too_long_gives_up(technology, name, pattern, limit):
    component = with_ports(technology, [name])
    message = f"Matching a query pattern against a name of {len(name)} characters {limit}"
    with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
        component.query(pattern)
