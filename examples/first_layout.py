"""A first session with veltrane: build a small hierarchy, write it as GDSII, OASIS and SVG, and
load the GDSII file back.

The files are written into the folder `output` next to this script, to be opened in a layout
viewer or a browser.
"""

import pathlib

import veltrane as vt

output = pathlib.Path(__file__).resolve().parent / "output"
output.mkdir(exist_ok=True)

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

gds_path = output / "first_layout.gds"
oas_path = output / "first_layout.oas"
svg_path = output / "first_layout.svg"
vt.write_layout(str(gds_path), top)
vt.write_layout(str(oas_path), top)
svg_path.write_text(top._repr_svg_())

print(f"veltrane {vt.__version__}: wrote the layout TOP into {output}")
for path in (gds_path, oas_path, svg_path):
    print(f"  {path.name}: {path.stat().st_size} bytes")

loaded = vt.load_layout(str(gds_path), technology=technology)
print(f"loaded back from {gds_path.name}:")
for name in sorted(loaded):
    component = loaded[name]
    structures = sum(len(items) for items in component.structures.values())
    labels = sum(len(items) for items in component.labels.values())
    print(f"  {name}: {structures} structure(s) on layers {sorted(component.structures)}, "
          f"{labels} label(s), {len(component.references)} reference(s)")
