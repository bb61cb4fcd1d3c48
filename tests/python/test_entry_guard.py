"""No C++ exception crosses into the interpreter: each kind of binding entry turns one thrown
through it into its Python exception, and import refuses a method table with a row that bypasses
the entry guard. The `_guard_probe` module's entries throw what they are told to."""

import pytest

# What the entry throws, and the Python exception it must become.
KINDS = [
    ("runtime", RuntimeError, r"^probe failure$"),
    ("memory", MemoryError, r"^$"),
    ("other", RuntimeError, r"^Unknown error in core library\.$"),
    ("pending", KeyError, r"callback failure"),
]

# Each kind of entry: a method, a getter, a setter, and slots returning an int, a pointer and a
# size.
ENTRIES = {
    "method": lambda probe, kind: probe.Thrower(kind).call(),
    "getter": lambda probe, kind: probe.Thrower(kind).value,
    "setter": lambda probe, kind: setattr(probe.Thrower(kind), "value", 1),
    "tp_init": lambda probe, kind: probe.Thrower(kind, in_init=True),
    "tp_repr": lambda probe, kind: repr(probe.Thrower(kind)),
    "sq_length": lambda probe, kind: len(probe.Thrower(kind)),
}


@pytest.mark.parametrize("entry", sorted(ENTRIES))
@pytest.mark.parametrize("kind, error, message", KINDS, ids=[k[0] for k in KINDS])
def test_exception_thrown_through_an_entry_becomes_a_python_exception(
    guard_probe, entry, kind, error, message
):
    with pytest.raises(error, match=message):
        ENTRIES[entry](guard_probe, kind)


def test_entries_that_throw_nothing_return_normally(guard_probe):
    thrower = guard_probe.Thrower("none")
    thrower.value = 1
    assert (thrower.call(), thrower.value, repr(thrower), len(thrower)) == (None, 0, "Thrower()", 0)


def test_import_check_refuses_a_method_row_outside_the_guard(guard_probe):
    assert guard_probe.check_method_table(False) is True
    with pytest.raises(SystemError, match=r"^Method 'bypass' is not behind the entry guard\.$"):
        guard_probe.check_method_table(True)
