"""A first session with veltrane: build a small hierarchy, write it as GDSII, load it back."""

import os
import tempfile

import veltrane as vt

technology = vt.basic_technology()

# A unit cell with a waveguide stub, a pad and a label.
unit = vt.Component("UNIT", technology)
unit.add((1, 0), vt.Rectangle((0, 0), (10, 0.5)))
unit.add((2, 0), vt.Polygon([(12, -2), (16, -2), (16, 2), (12, 2)]))
unit.add((3, 0), vt.Label("unit", (5, 1)))

# The top cell places the unit once, rotated, and as a 4 × 3 array.
top = vt.Component("TOP", technology)
top.add((1, 0), vt.Path((-20, 0), 0.5).segment([(-5, 0), (-5, 10)]))
top.add(vt.Reference(unit, (0, 20), 90))
top.add(vt.Reference(unit, (0, 40), columns=4, rows=3, spacing=(25, 10)))

with tempfile.TemporaryDirectory() as directory:
    path = os.path.join(directory, "first_layout.gds")
    vt.write_layout(path, top)
    loaded = vt.load_layout(path, technology=technology)
    print(f"veltrane {vt.__version__}: wrote and loaded {os.path.getsize(path)} bytes")
    for name in sorted(loaded):
        component = loaded[name]
        structures = sum(len(items) for items in component.structures.values())
        labels = sum(len(items) for items in component.labels.values())
        print(f"  {name}: {structures} structure(s) on layers {sorted(component.structures)}, "
              f"{labels} label(s), {len(component.references)} reference(s)")
    svg_method = getattr(loaded["TOP"], "_repr_svg_", None)
    if svg_method is not None:
        svg_path = os.path.join(directory, "first_layout.svg")
        with open(svg_path, "w") as svg_file:
            svg_file.write(svg_method())
        print(f"  SVG of TOP: {os.path.getsize(svg_path)} bytes")
