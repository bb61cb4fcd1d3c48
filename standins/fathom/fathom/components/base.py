"""Record base class shared by every class of the stand-in.

A record keeps the keyword arguments it was made with, exposes them as attributes, compares equal
to a record of the same class made with equal arguments (and by the same class method) and copies
itself. Nothing is simulated.
"""

import copy as _copy


def _same(a, b):
    if a is b:
        return True
    if hasattr(a, "__array__") or hasattr(b, "__array__"):
        import numpy

        try:
            return bool(numpy.array_equal(numpy.asarray(a), numpy.asarray(b)))
        except Exception:
            return False
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(map(_same, a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    result = a == b
    return result if isinstance(result, bool) else False


class FathomBaseModel:
    """Base of every record: keeps keyword arguments, compares and copies by them."""

    def __init__(self, **kwargs):
        object.__setattr__(self, "_kwargs", dict(kwargs))
        object.__setattr__(self, "_factory", None)

    @classmethod
    def _made_by(cls, factory, kwargs):
        obj = cls(**kwargs)
        object.__setattr__(obj, "_factory", factory)
        return obj

    @property
    def kwargs(self):
        """The keyword arguments the record was made with (a copy)."""
        return dict(self._kwargs)

    @property
    def factory(self):
        """Name of the class method that made the record, or None for a direct call."""
        return self._factory

    def __getattr__(self, name):
        kwargs = self.__dict__.get("_kwargs", {})
        if name in kwargs:
            return kwargs[name]
        raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")

    def __setattr__(self, name, value):
        raise AttributeError(f"{type(self).__name__!r} records are immutable")

    def __eq__(self, other):
        if type(self) is not type(other):
            return NotImplemented
        return self._factory == other._factory and _same(self._kwargs, other._kwargs)

    def __ne__(self, other):
        result = self.__eq__(other)
        return result if result is NotImplemented else not result

    def __hash__(self):
        # Equal records share class, factory and keywords, so this is consistent with ==.
        return hash((type(self).__name__, self._factory, tuple(sorted(self._kwargs))))

    def __repr__(self):
        args = ", ".join(f"{k}={v!r}" for k, v in self._kwargs.items())
        name = type(self).__name__
        if self._factory:
            name += "." + self._factory
        return f"{name}({args})"

    def copy(self, deep=True):
        """A new record with the same arguments; deep copies them when asked."""
        kwargs = _copy.deepcopy(self._kwargs) if deep else dict(self._kwargs)
        return type(self)._made_by(self._factory, kwargs)

    def __copy__(self):
        return self.copy(deep=False)

    def __deepcopy__(self, memo):
        return self.copy(deep=True)

    def __reduce__(self):
        raise TypeError("fathom records are not pickled; use veltrane._fathom_to_bytes")


class Geometry(FathomBaseModel):
    """Geometry record with the transformation methods of the package."""

    def translated(self, x, y, z):
        return Transformed(geometry=self, translation=(x, y, z))

    def rotated(self, angle, axis):
        return Transformed(geometry=self, rotation=(angle, axis))

    def scaled(self, x=1.0, y=1.0, z=1.0):
        return Transformed(geometry=self, scale=(x, y, z))


class Transformed(Geometry):
    """A geometry with one translation, rotation or scaling applied."""
