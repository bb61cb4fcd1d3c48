"""veltrane: design of photonic and mixed photonic-electrical integrated circuits."""

import json as _json
import math as _math

from . import extension as _extension
from .extension import *  # noqa: F401,F403
from .extension import __version__, config

# Every public name: the extension's types, functions and constants, the configuration object,
# and the technology tables defined below.
__all__ = [
    "__version__",
    *(name for name in vars(_extension) if not name.startswith("_")),
    "LayerTable",
    "ExtrusionTable",
    "PortSpecTable",
]


# ------------------------------------------------------------------ simulation-package bytes
#
# Media of the simulation package are described by bytes. The form is data only: the two bytes
# 00 00 followed by compact JSON text (keys sorted, so equal objects give equal bytes). Only the
# package's own record classes are rebuilt from it; nothing is ever unpickled or evaluated.

_BYTES_PREFIX = b"\x00\x00"


def _fathom_record_classes():
    import fathom
    from fathom.components.base import FathomBaseModel
    from fathom.components.geometry import polyslab
    from fathom.plugins import mode

    classes = {}
    for module in (fathom, polyslab, mode):
        for value in vars(module).values():
            if isinstance(value, type) and issubclass(value, FathomBaseModel):
                classes[value.__name__] = value
    return classes


def _encode(value):
    from fathom.components.base import FathomBaseModel

    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        return value if _math.isfinite(value) else {"float": repr(value)}
    if isinstance(value, complex):
        return {"complex": [_encode(value.real), _encode(value.imag)]}
    if isinstance(value, FathomBaseModel):
        return {
            "type": type(value).__name__,
            "factory": value.factory,
            "kwargs": {k: _encode(v) for k, v in value.kwargs.items()},
        }
    if isinstance(value, list):
        return [_encode(v) for v in value]
    if isinstance(value, tuple):
        return {"tuple": [_encode(v) for v in value]}
    if isinstance(value, dict):
        if not all(isinstance(k, str) for k in value):
            raise TypeError("Only dictionaries with str keys can be serialized.")
        return {"dict": {k: _encode(v) for k, v in value.items()}}
    if hasattr(value, "__array__") and hasattr(value, "tolist"):
        return {"array": _encode(value.tolist())}
    if hasattr(value, "item") and callable(value.item):  # numpy scalars
        return _encode(value.item())
    raise TypeError(f"Value of type {type(value).__name__!r} cannot be serialized.")


def _decode(data, classes):
    if isinstance(data, list):
        return [_decode(v, classes) for v in data]
    if not isinstance(data, dict):
        return data
    if "type" in data:
        cls = classes.get(data["type"]) if isinstance(data["type"], str) else None
        if cls is None:
            raise ValueError(f"Unknown simulation-package class {data['type']!r}.")
        kwargs = {k: _decode(v, classes) for k, v in data.get("kwargs", {}).items()}
        factory = data.get("factory")
        return cls._made_by(factory, kwargs) if factory else cls(**kwargs)
    if len(data) != 1:
        raise ValueError("Invalid serialized value.")
    (key, value), = data.items()
    if key == "float":
        return float(value)
    if key == "complex":
        return complex(*(_decode(v, classes) for v in value))
    if key == "tuple":
        return tuple(_decode(v, classes) for v in value)
    if key == "dict":
        return {k: _decode(v, classes) for k, v in value.items()}
    if key == "array":
        import numpy

        return numpy.array(_decode(value, classes))
    raise ValueError(f"Invalid serialized value tag {key!r}.")


def _fathom_to_bytes(obj):
    """Bytes of a simulation-package object: 00 00 and compact, key-sorted JSON text."""
    text = _json.dumps(_encode(obj), separators=(",", ":"), sort_keys=True, allow_nan=False)
    return _BYTES_PREFIX + text.encode("utf-8")


def _fathom_from_bytes(data):
    """Rebuilds a simulation-package object from the bytes of `_fathom_to_bytes`."""
    data = bytes(data)
    try:
        if not data.startswith(_BYTES_PREFIX):
            raise ValueError
        value = _json.loads(data[2:].decode("utf-8"))
    except ValueError:  # JSONDecodeError and UnicodeDecodeError included
        raise ValueError("Unsupported serialized simulation-package data.") from None
    return _decode(value, _fathom_record_classes())


def _fathom_to_str(obj):
    """Text of a simulation-package object."""
    return repr(obj)


# ------------------------------------------------------------------ tables of a technology


class LayerTable(dict):
    """Layer specifications of a technology by name; changes are written back to it.

    Args:
        technology (Technology): The technology whose layers the table holds.
    """

    def __init__(self, technology):
        super().__init__(technology._layers)
        self._technology = technology

    def __setitem__(self, name, spec):
        super().__setitem__(name, spec)
        self._technology._layers = dict(self)

    def __delitem__(self, name):
        super().__delitem__(name)
        self._technology._layers = dict(self)

    def _repr_html_(self):
        rows = "".join(
            f"<tr><td>{_html(name)}</td><td>{_html(str(spec))}</td></tr>"
            for name, spec in self.items()
        )
        return f"<table><tr><th>Name</th><th>Layer</th></tr>{rows}</table>"


class ExtrusionTable(list):
    """Extrusion specifications of a technology in order; changes are written back to it.

    Args:
        technology (Technology): The technology whose extrusion specifications the table
          holds.
    """

    def __init__(self, technology):
        super().__init__(technology._extrusion_specs)
        self._technology = technology

    def _store(self):
        self._technology._extrusion_specs = list(self)

    def __setitem__(self, index, value):
        super().__setitem__(index, value)
        self._store()

    def __delitem__(self, index):
        super().__delitem__(index)
        self._store()

    def append(self, value):
        """Append an extrusion specification.

        Args:
            value (ExtrusionSpec): The extrusion specification to append.
        """
        super().append(value)
        self._store()

    def insert(self, index, value):
        """Insert an extrusion specification before an index.

        Args:
            index (int): Position, as for list.insert.
            value (ExtrusionSpec): The extrusion specification to insert.
        """
        super().insert(index, value)
        self._store()

    def _repr_html_(self):
        rows = "".join(f"<tr><td>{i}</td><td>{_html(str(s))}</td></tr>" for i, s in enumerate(self))
        return f"<table><tr><th>#</th><th>Extrusion</th></tr>{rows}</table>"


class PortSpecTable(dict):
    """Port specifications of a technology by name; changes are written back to it.

    Args:
        technology (Technology): The technology whose port specifications the table holds.
    """

    def __init__(self, technology):
        super().__init__(technology._ports)
        self._technology = technology

    def __setitem__(self, name, spec):
        super().__setitem__(name, spec)
        self._technology._ports = dict(self)

    def __delitem__(self, name):
        super().__delitem__(name)
        self._technology._ports = dict(self)

    def _repr_html_(self):
        rows = "".join(
            f"<tr><td>{_html(name)}</td><td>{_html(str(spec))}</td></tr>"
            for name, spec in self.items()
        )
        return f"<table><tr><th>Name</th><th>Port</th></tr>{rows}</table>"


def _html(text):
    return (
        str(text)
        .replace("&", "&amp;")
        .replace("<", "&lt;")
        .replace(">", "&gt;")
        .replace('"', "&quot;")
    )


class _Tree:
    """Text tree of a component's reference hierarchy."""

    def __init__(self, component, by_reference=False, interactive=False):
        self.component = component
        self.by_reference = by_reference
        self.interactive = interactive

    def _lines(self, component, depth):
        lines = ["  " * depth + str(getattr(component, "name", component))]
        if depth > 64:
            return lines
        children = [r.component for r in getattr(component, "references", [])]
        if not self.by_reference:
            children = list({id(c): c for c in children}.values())
        for child in children:
            lines.extend(self._lines(child, depth + 1))
        return lines

    def __repr__(self):
        return "\n".join(self._lines(self.component, 0))
