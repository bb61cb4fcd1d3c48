"""veltrane: design of photonic and mixed photonic-electrical integrated circuits."""

from .extension import __version__

__all__ = ["__version__"]
