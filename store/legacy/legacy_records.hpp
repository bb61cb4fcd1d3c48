#pragma once

#include <memory>

namespace ostra {

struct ElectricalSpec;
struct ErrorHandler;
class Component;
class Expression;
class ExtrusionSpec;
class Label;
class LayerSpec;
class MaskSpec;
class Medium;
class Model;
class PoleResidueMatrix;
class SMatrix;
class TimeDomainModel;
class Path;
class PathInterpolator;
class Port;
class Port3D;
class PortSpec;
class Reference;
class Structure;
class Structure3D;
class Technology;
class Terminal;
class Vtz6Stream;

// Body readers of the records of legacy files (format versions 1 to 6), one per LegacyTypeCode.
// read_legacy_object (store/legacy/legacy_object.hpp) calls them with the byte stream just after
// the record's code byte; they read the body in file order, resolve nested objects through
// read_legacy_object and end with the base block. Each returns the new object, or null: after an
// error recorded in `error`, after a nested object that gave nothing, or without a message when
// the record's presence byte says "no object". End of data is detected by the resolver.

// Code 8: a Rectangle, Circle, Polygon or Path. Rectangles and circles keep the stored values;
// polygon vertices are snapped to the configured grid.
std::shared_ptr<Structure> read_legacy_structure(Vtz6Stream& stream, ErrorHandler& error);
// Code 9: a Polyhedron, Extruded or ConstructiveSolid with its medium. A polyhedron whose
// triangles name missing vertices is refused.
std::shared_ptr<Structure3D> read_legacy_structure3d(Vtz6Stream& stream, ErrorHandler& error);
// Code 10.
std::shared_ptr<Port> read_legacy_port(Vtz6Stream& stream, ErrorHandler& error);
// Code 11: a fibre or Gaussian-beam port.
std::shared_ptr<Port3D> read_legacy_port3d(Vtz6Stream& stream, ErrorHandler& error);
// Code 12; never fails on its own.
std::shared_ptr<Label> read_legacy_label(Vtz6Stream& stream, ErrorHandler& error);

// The path body of a structure record (after its kind byte 3). Null whenever `error` holds an
// error once the record is read, also one recorded before.
std::shared_ptr<Path> read_legacy_path(Vtz6Stream& stream, ErrorHandler& error);
// One interpolator body (a slice nests its base, up to max_slice_depth levels).
std::shared_ptr<PathInterpolator> read_legacy_path_interpolator(Vtz6Stream& stream,
                                                                ErrorHandler& error);
// An expression body (parameter names, then named entries), compiled into `target`; a failed
// compilation is recorded in `error`. False when the body is cut short or its counts cannot fit.
bool read_legacy_expression(Vtz6Stream& stream, Expression& target, ErrorHandler& error);

// Code 3.
std::shared_ptr<Technology> read_legacy_technology(Vtz6Stream& stream, ErrorHandler& error);
// Code 4.
std::shared_ptr<LayerSpec> read_legacy_layer_spec(Vtz6Stream& stream, ErrorHandler& error);
// Code 5.
std::shared_ptr<ExtrusionSpec> read_legacy_extrusion_spec(Vtz6Stream& stream, ErrorHandler& error);
// Code 6.
std::shared_ptr<MaskSpec> read_legacy_mask_spec(Vtz6Stream& stream, ErrorHandler& error);
// Code 7.
std::shared_ptr<PortSpec> read_legacy_port_spec(Vtz6Stream& stream, ErrorHandler& error);
// Code 2, rebuilt by the configured medium prototype (CBOR below version 4), which reports its own
// failures (to Python); nothing is recorded here then.
std::shared_ptr<Medium> read_legacy_medium(Vtz6Stream& stream, ErrorHandler& error);
// Code 17; the impedance stays empty.
std::shared_ptr<ElectricalSpec> read_legacy_electrical_spec(Vtz6Stream& stream,
                                                            ErrorHandler& error);

// Code 13.
std::shared_ptr<Component> read_legacy_component(Vtz6Stream& stream, ErrorHandler& error);
// Code 14; its connection list is kept in the stream's reference_connections.
std::shared_ptr<Reference> read_legacy_reference(Vtz6Stream& stream, ErrorHandler& error);
// Code 18.
std::shared_ptr<Terminal> read_legacy_terminal(Vtz6Stream& stream, ErrorHandler& error);

// Code 1, rebuilt by the configured model prototype with its parametric data; as for media, the
// prototypes report their own failures.
std::shared_ptr<Model> read_legacy_model(Vtz6Stream& stream, ErrorHandler& error);
// Network matrices and time-domain models: codes 15, 16 and 19.
std::shared_ptr<SMatrix> read_legacy_s_matrix(Vtz6Stream& stream, ErrorHandler& error);
std::shared_ptr<PoleResidueMatrix> read_legacy_pole_residue_matrix(Vtz6Stream& stream,
                                                                   ErrorHandler& error);
std::shared_ptr<TimeDomainModel> read_legacy_time_domain_model(Vtz6Stream& stream,
                                                               ErrorHandler& error);

}  // namespace ostra
