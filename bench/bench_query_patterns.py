"""Query patterns: the time of `Component.query` over ports with long names, against Python's
`re.fullmatch` on the same names (CPU time, least of a few runs).

Rows:
- `(a*)*b` against one name of 30,000 "a": no match. Python's backtracking takes exponential
  time here, so its column is measured on 20 "a" only.
- 300 names of 2,000 letters against a pattern of 2,001 optional letters (`a?b?c?...`), each
  name the pattern's letters with one left out (one run).
- `(?!tmp_).*` (lookahead) over 300 names of 2,000 characters, half of them starting "tmp_".
- `(\\w+)_\\1` (a back-reference) over 300 names, each a word of 1,000 letters twice.
- `(a*)*\\1b` (a back-reference after nested stars) against 40 "a": the match gives up at its step
  limit (about a second); Python's column is on 20 "a".
- `(a*)\\1` against 29,999 "a": no match, after trying every length of the group.

Run with the extension on the path:
    PYTHONPATH=build/dev/pkg python bench/bench_query_patterns.py
"""

import random
import re
import string

import veltrane as vt
from bench_support import best_cpu_of, print_ratios


def component_with(names):
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    component = vt.Component("C", technology)
    for i, name in enumerate(names):
        component.add_port(vt.Port((i, 0), 0, strip), name)
    return component


def query(component, pattern):
    try:
        return component.query(pattern)
    except (RuntimeError, ValueError) as error:  # gave up at the step limit, or refused
        return error


def python_re(pattern, names):
    compiled = re.compile(pattern)
    return lambda: [name for name in names if compiled.fullmatch(name)]


def row(title, pattern, names, peer_names=None, repeats=3):
    component = component_with(names)
    ours, result = best_cpu_of(lambda: query(component, pattern), repeats)
    peer, _ = best_cpu_of(python_re(pattern, peer_names or names), repeats)
    print_ratios(title, ours, {"re": peer})
    if isinstance(result, Exception):
        print(f"{'':<34} {type(result).__name__}: {str(result)[:100]}")


def main():
    rng = random.Random(7)
    row("(a*)*b, 30,000 a", "(a*)*b", ["a" * 30_000], peer_names=["a" * 20])

    letters = "".join(rng.choice(string.ascii_lowercase) for _ in range(2_001))
    optional = "".join(f"{c}?" for c in letters)
    names = {letters[:i] + letters[i + 1:] for i in range(2_001)}
    row("2,000 optional letters, 300 names", optional, sorted(names)[:300], repeats=1)

    body = "".join(rng.choice(string.ascii_letters + "_") for _ in range(1_996))
    row("(?!tmp_).*, 300 names", "(?!tmp_).*",
        [("tmp_" if i % 2 else "net_") + body for i in range(300)])

    words = ["".join(rng.choice(string.ascii_letters) for _ in range(1_000)) for _ in range(300)]
    row("(\\w+)_\\1, 300 names", "(\\w+)_\\1", [w + "_" + w for w in words])

    row("(a*)*\\1b, 40 a", "(a*)*\\1b", ["a" * 40], peer_names=["a" * 20])

    row("(a*)\\1, 29,999 a", "(a*)\\1", ["a" * 29_999])


if __name__ == "__main__":
    main()
