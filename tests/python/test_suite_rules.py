"""Rules the test suite keeps, checked on its own source: every expected error names its type
and the message it must carry, and test-only dependencies are imported, never skipped."""

import ast
import pathlib

TESTS = sorted(pathlib.Path(__file__).parent.glob("test_*.py"))


def calls(name):
    """(file name, line, call) for every call of pytest.<name> in the test files."""
    for path in TESTS:
        tree = ast.parse(path.read_text(), str(path))
        for node in ast.walk(tree):
            if (
                isinstance(node, ast.Call)
                and isinstance(node.func, ast.Attribute)
                and node.func.attr == name
                and isinstance(node.func.value, ast.Name)
                and node.func.value.id == "pytest"
            ):
                yield path.name, node.lineno, node


def test_expected_errors_name_their_type_and_message():
    missing, broad, empty = [], [], []
    for name, line, call in calls("raises"):
        match = next((k.value for k in call.keywords if k.arg == "match"), None)
        if match is None:
            missing.append(f"{name}:{line}")
        elif isinstance(match, ast.Constant) and match.value in ("", None):
            empty.append(f"{name}:{line}")
        kinds = call.args[:1]
        if kinds and isinstance(kinds[0], ast.Tuple):
            kinds = kinds[0].elts
        if any(isinstance(k, ast.Name) and k.id in ("Exception", "BaseException") for k in kinds):
            broad.append(f"{name}:{line}")
    assert not missing, f"pytest.raises without match=: {missing}"
    assert not empty, f"pytest.raises with an empty match=: {empty}"
    assert not broad, f"pytest.raises(Exception) instead of the raised type: {broad}"


def test_dependencies_are_imported_not_skipped():
    skipped = [f"{name}:{line}" for name, line, _ in calls("importorskip")]
    assert not skipped, f"importorskip hides a missing test dependency: {skipped}"
