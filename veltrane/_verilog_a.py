"""Verilog-A interface modules of time steppers.

Only the interface is written: one electrical port per stepper key, the chosen port convention
and reference impedance as parameters. The module's analog block holds no behaviour of its own;
the file states that plainly, so that it is never mistaken for a compiled model.
"""

import pathlib
import re

from veltrane.extension import _write_file


def _identifier(text):
    name = re.sub(r"[^A-Za-z0-9_]", "_", text)
    return name if name and not name[0].isdigit() else f"_{name}"


def write_verilog_a(stepper, path, *, backend="openvaf", port_convention="travelling_wave",
                    module_name=None, z0=50.0, field_impedance=None):
    """Write the Verilog-A interface of `stepper` to `path`; returns the absolute path.

    Args:
        stepper: Time stepper with a `keys` tuple.
        path: Destination file.
        backend: Target simulator family.
        port_convention: Port convention named in the header.
        module_name: Module name (default: the stepper's class name).
        z0: Reference impedance in ohms.
        field_impedance: Optional field impedance in ohms for optical ports.
    """
    keys = tuple(stepper.keys)
    name = _identifier(module_name or type(stepper).__name__)
    ports = [_identifier(key) for key in keys]
    lines = [
        f"// Interface of time stepper {type(stepper).__name__} ({backend}, {port_convention}).",
        "// Generated without behaviour: the analog block below is empty.",
        '`include "disciplines.vams"',
        f"module {name}({', '.join(ports)});",
    ]
    lines += [f"    inout {port};\n    electrical {port};" for port in ports]
    lines.append(f"    parameter real z0 = {float(z0)!r};")
    if field_impedance is not None:
        lines.append(f"    parameter real field_impedance = {float(field_impedance)!r};")
    lines += ["    analog begin", "    end", "endmodule", ""]
    # Replaced whole, as every writer of the package replaces its files (see "How files are
    # written" in the README): links, devices, modes and refusals as with the native writers.
    _write_file(path, "\n".join(lines).encode())
    return pathlib.Path(path).resolve()
