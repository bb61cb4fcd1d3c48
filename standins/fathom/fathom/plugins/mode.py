"""Mode-solver plug-in."""

from ..components.base import FathomBaseModel


class ModeSolver(FathomBaseModel):
    """Mode-solver record."""
