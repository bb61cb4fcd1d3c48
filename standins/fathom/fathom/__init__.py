"""Stand-in for the simulation package: record classes only, no simulation.

Every class keeps the keyword arguments it is called with (see `components.base`), so callers
can be tested by the exact keywords they pass.
"""

from . import config
from .components.base import FathomBaseModel, Geometry, Transformed
from .components.geometry.polyslab import ComplexPolySlabBase, PolySlab


class Box(Geometry):
    """Axis-aligned box."""


class Cylinder(Geometry):
    """Cylinder along an axis."""


class TriangleMesh(Geometry):
    """Closed triangle surface."""

    @classmethod
    def from_triangles(cls, triangles):
        return cls._made_by("from_triangles", {"triangles": triangles})


class GeometryGroup(Geometry):
    """Union of geometries."""


class ClipOperation(Geometry):
    """Boolean operation between two geometries."""


class MeshOverrideStructure(FathomBaseModel):
    """Region of forced mesh size."""


class GridSpec(FathomBaseModel):
    """Grid specification."""

    @classmethod
    def auto(cls, **kwargs):
        return cls._made_by("auto", kwargs)


class LayerRefinementSpec(FathomBaseModel):
    """Mesh refinement of a layer."""

    @classmethod
    def from_layer_bounds(cls, **kwargs):
        return cls._made_by("from_layer_bounds", kwargs)


class CornerFinderSpec(FathomBaseModel):
    """Corner detection settings."""


class GridRefinement(FathomBaseModel):
    """Grid refinement settings."""


class ModeSpec(FathomBaseModel):
    """Mode specification."""


class ModeSortSpec(FathomBaseModel):
    """Mode sorting specification."""


class Structure(FathomBaseModel):
    """Geometry with a medium."""


class Simulation(FathomBaseModel):
    """Simulation record."""


class ModeMonitor(FathomBaseModel):
    """Mode monitor."""


class GaussianOverlapMonitor(FathomBaseModel):
    """Gaussian overlap monitor."""


class ModeSource(FathomBaseModel):
    """Mode source."""


class GaussianBeam(FathomBaseModel):
    """Gaussian beam source."""


class GaussianPulse(FathomBaseModel):
    """Source time dependence."""

    @classmethod
    def from_frequency_range(cls, **kwargs):
        return cls._made_by("from_frequency_range", kwargs)


class Medium(FathomBaseModel):
    """Non-dispersive medium; the relative permittivity defaults to 1."""

    is_pec = False

    def eps_comp(self, row, col, frequency):
        """Relative permittivity component; diagonal only, independent of frequency."""
        if row != col:
            return 0j
        return complex(self._kwargs.get("permittivity", 1.0))


class LossyMetalMedium(Medium):
    """Good conductor described by its conductivity."""


class PECMedium(Medium):
    """Perfect electric conductor."""

    is_pec = True


PEC = PECMedium()


class Periodic(FathomBaseModel):
    """Periodic boundary."""


class BoundarySpec(FathomBaseModel):
    """Boundary conditions of the six sides."""

    @classmethod
    def all_sides(cls, boundary):
        return cls._made_by("all_sides", {"boundary": boundary})


class AxisAlignedVoltageIntegral(FathomBaseModel):
    """Voltage integral along an axis."""


class AxisAlignedCurrentIntegral(FathomBaseModel):
    """Current integral around an axis-aligned box."""


class Custom2DVoltageIntegral(FathomBaseModel):
    """Voltage integral along a polyline."""


class Custom2DCurrentIntegral(FathomBaseModel):
    """Current integral around a polygon."""


class ImpedanceCalculator(FathomBaseModel):
    """Characteristic impedance from voltage and current integrals."""


# Material name -> variant name -> medium. Every material has the variant "default".
material_library = {
    "cSi": {"default": Medium(permittivity=12.25, name="cSi")},
    "SiO2": {"default": Medium(permittivity=2.085, name="SiO2")},
    "Si3N4": {"default": Medium(permittivity=3.98, name="Si3N4")},
    "Cu": {"default": LossyMetalMedium(conductivity=59.6, name="Cu")},
}
