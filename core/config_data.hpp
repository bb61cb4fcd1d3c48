#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace ostra {

struct ErrorHandler;
class Store;
class VtzStream;

// Python-backed interfaces declared by the core (core/native.hpp, core/medium.hpp,
// core/random_variable.hpp, core/parametric_data.hpp) and by their own subsystems (component:
// UpdateKwargs; circuit: Model, TimeStepper), and the technology.
class Native;
class Medium;
class RandomVariable;
class Technology;
class Model;
class TimeStepper;
class ParametricData;
class UpdateKwargs;

// The module-wide configuration record. One global instance (`config`) is constant-initialised
// with the defaults below; core code reads it without a lock, only Python calls write it. The
// record does not enforce its bounds: the Python `config` setters and the store readers do.
struct ConfigData {
    // Snapping grid in database units (1e-5 micrometre); kept at 4 or more.
    int64_t grid = 100;
    // Discretisation tolerance of curves in database units; kept at 1 or more.
    int64_t tolerance = 500;
    // Default mesh refinement handed to the simulation package; kept positive.
    double mesh_refinement = 20.0;
    std::shared_ptr<Technology> default_technology;
    // Python dictionaries held as Natives; set at module start-up.
    std::shared_ptr<Native> default_time_steppers;
    std::shared_ptr<Native> default_kwargs;

    // SVG previews: reference depth (negative: no limit) and label size (positive multiplies the
    // label's own scaling, negative is an absolute factor of its magnitude).
    int64_t svg_reference_depth = -1;
    double svg_label_scaling = -1.0;
    bool svg_ports = true;
    bool svg_port_names = true;
    bool svg_labels = true;
    bool svg_virtual_connections = true;
    bool svg_reference_names = false;
    bool svg_reference_ports = false;
    bool svg_reference_port_names = false;
    bool svg_reference_labels = false;
    bool use_local_mode_solver = false;

    // Prototypes of the Python-backed kinds, registered at module start-up; core readers call
    // their reading operations to rebuild stored objects. Never checked for null by the core.
    std::shared_ptr<Native> native_prototype;
    std::shared_ptr<Medium> medium_prototype;
    std::shared_ptr<Model> model_prototype;
    std::shared_ptr<TimeStepper> time_stepper_prototype;
    std::shared_ptr<RandomVariable> random_variable_prototype;
    std::shared_ptr<ParametricData> parametric_data_prototype;
    std::shared_ptr<UpdateKwargs> update_kwargs_prototype;
};

// The single configuration record of the process.
extern ConfigData config;

// The grid and tolerance that work running without the interpreter lock uses: taken while the
// lock is held, so that Python threads changing the configuration meanwhile cannot change the
// work half-way.
struct ConfigSnapshot {
    int64_t grid;
    int64_t tolerance;
};

namespace detail {
extern thread_local const ConfigSnapshot* active_config_snapshot;
}  // namespace detail

// Makes the snapshot the configuration that current_grid and current_tolerance give on this
// thread while the scope lives; the snapshot must outlive the scope.
class ConfigSnapshotScope {
public:
    explicit ConfigSnapshotScope(const ConfigSnapshot& snapshot)
        : previous(detail::active_config_snapshot) {
        detail::active_config_snapshot = &snapshot;
    }
    explicit ConfigSnapshotScope(const ConfigSnapshot&&) = delete;  // it would dangle
    ~ConfigSnapshotScope() { detail::active_config_snapshot = previous; }
    ConfigSnapshotScope(const ConfigSnapshotScope&) = delete;
    ConfigSnapshotScope& operator=(const ConfigSnapshotScope&) = delete;

private:
    const ConfigSnapshot* previous;
};

// The configured grid and tolerance, from this thread's snapshot when one is active.
inline int64_t current_grid() {
    const ConfigSnapshot* snapshot = detail::active_config_snapshot;
    return snapshot ? snapshot->grid : config.grid;
}
inline int64_t current_tolerance() {
    const ConfigSnapshot* snapshot = detail::active_config_snapshot;
    return snapshot ? snapshot->tolerance : config.tolerance;
}

// How the configuration writers store the default technology: by default the object store's
// write_object and the JSON store's add_object (not as top-level content) for a Technology.
// Replaceable, for tests that store the configuration without a real technology.
struct DefaultTechnologyStorage {
    // write_object for a Technology: its location in the stream (0 for none).
    int64_t (*write_object)(VtzStream& stream, const std::shared_ptr<Technology>& technology,
                            ErrorHandler& error) = nullptr;
    // Store::add_object for a Technology, not as top-level content: its key.
    std::string (*add_object)(Store& store, const std::shared_ptr<Technology>& technology,
                              ErrorHandler& error) = nullptr;
};
extern DefaultTechnologyStorage default_technology_storage;

// The object-store configuration section of the global record: grid and tolerance as signed
// varints, the refinement as 8 little-endian bytes, then the store locations of the default
// technology, time steppers and keyword arguments (0 for none; the objects are written into the
// stream first when needed). Replaces `out`; always true.
bool write_config_section(std::string& out, VtzStream& stream, ErrorHandler& error);

// The JSON form {"grid", "tolerance", "mesh_refinement", "default_technology" (store key or
// null), "default_time_steppers", "default_kwargs"}. False, with "Error converting
// '<field>'" recorded and `out` untouched, when a default dictionary cannot be converted.
bool config_to_json(nlohmann::json& out, Store& store, ErrorHandler& error);

}  // namespace ostra
