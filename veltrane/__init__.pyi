"""veltrane: design of photonic and mixed photonic-electrical integrated circuits."""

from typing import Any, SupportsIndex

from . import extension as extension
from .extension import *
from .extension import __version__ as __version__

__all__ = [
    "__version__",
    "basic_technology",
    "write_layout",
    "load_layout",
    "fathom_structures_from_layout",
    "find_top_level",
    "set_unique_names",
    "snap_to_grid",
    "grid_floor",
    "grid_ceil",
    "s_bend_length",
    "boolean",
    "offset",
    "heal",
    "envelope",
    "register_model_class",
    "register_time_stepper_class",
    "z_to_s_matrix",
    "s_to_z_matrix",
    "y_to_s_matrix",
    "s_to_y_matrix",
    "y_to_z_matrix",
    "z_to_y_matrix",
    "write_vtz",
    "load_vtz",
    "load_full_vtz",
    "load_snp",
    "pole_residue_fit",
    "text",
    "linear_taper",
    "mmi",
    "grating",
    "apodized_grating",
    "focused_grating",
    "apodized_focused_grating",
    "cross",
    "vernier_scale",
    "ruler",
    "frequency_classification",
    "s_matrix",
    "Circle",
    "Component",
    "ConstructiveSolid",
    "Extruded",
    "ExtrusionSpec",
    "FiberPort",
    "GaussianPort",
    "Label",
    "LayerSpec",
    "MaskSpec",
    "Model",
    "Path",
    "PathLengthMatching",
    "VtzStream",
    "Expression",
    "PoleResidueMatrix",
    "Polygon",
    "Polyhedron",
    "Port",
    "PortSpec",
    "Properties",
    "RandomVariable",
    "Rectangle",
    "Reference",
    "SMatrix",
    "Technology",
    "Terminal",
    "TimeDomainModel",
    "TimeSeries",
    "TimeStepper",
    "Interpolator",
    "ZMatrix",
    "YMatrix",
    "MNAMatrix",
    "LumpedModel",
    "config",
    "Z_MAX",
    "Z_INF",
    "LayerTable",
    "ExtrusionTable",
    "PortSpecTable",
]

class LayerTable(dict[str, LayerSpec]):
    def __init__(self, technology: Technology) -> None: ...
    def __setitem__(self, name: str, spec: LayerSpec) -> None: ...
    def __delitem__(self, name: str) -> None: ...

class ExtrusionTable(list[ExtrusionSpec]):
    def __init__(self, technology: Technology) -> None: ...
    def __setitem__(self, index: Any, value: Any) -> None: ...
    def __delitem__(self, index: Any) -> None: ...
    def append(self, value: ExtrusionSpec) -> None: ...
    def insert(self, index: SupportsIndex, value: ExtrusionSpec) -> None: ...

class PortSpecTable(dict[str, PortSpec]):
    def __init__(self, technology: Technology) -> None: ...
    def __setitem__(self, name: str, spec: PortSpec) -> None: ...
    def __delitem__(self, name: str) -> None: ...
