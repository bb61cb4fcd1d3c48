/*
 * Turns the configuration carried by a binary vtz stream or a JSON store into a StoredConfig, then
 * copies the present values into the global config as a separate step. Both readers clamp grid,
 * tolerance and refinement through the same three helpers. Each reader fills a local StoredConfig
 * and assigns it to `out` only at the end, so `out` stays unchanged whenever false is returned.
 */
#include "store/stored_config.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/json_store.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/vtz_format.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/native.hpp"
#include "technology/technology.hpp"

namespace ostra {

namespace {

// Example: a stored grid of 3 or 0 becomes 4, while 5 stays 5. A NaN refinement fails the `> 0`
// test below and also becomes 20.0.
int64_t bounded_grid(int64_t grid) { return grid < 5 ? 4 : grid; }
int64_t bounded_tolerance(int64_t tolerance) { return tolerance <= 0 ? 500 : tolerance; }
double bounded_refinement(double refinement) { return refinement > 0 ? refinement : 20.0; }

}  // namespace

bool read_stored_config(VtzStream& stream, StoredConfig& out, ErrorHandler& error) {
    ConfigSection section;
    // The raw bytes held in stream.config_section are decoded first, so a damaged section stops
    // the read before any object is read.
    if (!decode_config_section(stream.config_section, section)) {
        error.set_error("Invalid configuration section: invalid or corrupted file.");
        return false;
    }
    StoredConfig stored;
    stored.grid = bounded_grid(section.grid);
    stored.tolerance = bounded_tolerance(section.tolerance);
    stored.mesh_refinement = bounded_refinement(section.mesh_refinement);
    // The error is checked after each default object, so reading stops at the first one that
    // fails.
    stored.default_technology =
        read_object<Technology>(stream, section.default_technology, false, "Technology", error);
    if (error.failed()) return false;
    stored.default_time_steppers =
        read_object<Native>(stream, section.default_time_steppers, false, "Native", error);
    if (error.failed()) return false;
    stored.default_kwargs =
        read_object<Native>(stream, section.default_kwargs, false, "Native", error);
    if (error.failed()) return false;
    out = std::move(stored);
    return true;
}

bool read_stored_config(Store& store, StoredConfig& out, ErrorHandler& error) {
    StoredConfig stored;
    try {
        const nlohmann::json& json = store.config;
        // A missing member, a null member and a config that is not a JSON object are all treated
        // as absent, which makes every member optional.
        auto present = [&](const char* member) {
            return json.is_object() && json.contains(member) && !json[member].is_null();
        };
        // get throws on a wrong JSON kind; the catch below turns that into a recorded message and
        // a false return.
        if (present("grid")) stored.grid = bounded_grid(json["grid"].get<int64_t>());
        if (present("tolerance"))
            stored.tolerance = bounded_tolerance(json["tolerance"].get<int64_t>());
        if (present("mesh_refinement"))
            stored.mesh_refinement = bounded_refinement(json["mesh_refinement"].get<double>());
        if (present("default_technology")) {
            stored.default_technology = store.get_object<Technology>(
                json["default_technology"].get<std::string>(), true, "Technology", error);
            // An empty technology ends the read with false.
            if (!stored.default_technology) return false;
        }
        auto read_native = [&](const char* member, const char* message) {
            std::shared_ptr<Native> native;
            // Without a registered native_prototype, the dictionaries cannot be rebuilt: `native`
            // stays empty and the given message is recorded.
            if (config.native_prototype)
                native = config.native_prototype->value_from_json(json[member], store, error);
            if (!native) error.set_error(message);
            return native;
        };
        if (present("default_time_steppers")) {
            stored.default_time_steppers =
                read_native("default_time_steppers", "Error de-serializing time steppers");
            if (!stored.default_time_steppers) return false;
        }
        if (present("default_kwargs")) {
            stored.default_kwargs =
                read_native("default_kwargs", "Error de-serializing default kwargs");
            if (!stored.default_kwargs) return false;
        }
    } catch (const std::exception& exception) {
        error.set_error(exception.what());
        return false;
    }
    out = std::move(stored);
    return true;
}

// Only present values overwrite the global config, so a StoredConfig with nothing stored leaves
// the config as it was.
void apply_stored_config(const StoredConfig& stored) {
    if (stored.grid) config.grid = *stored.grid;
    if (stored.tolerance) config.tolerance = *stored.tolerance;
    if (stored.mesh_refinement) config.mesh_refinement = *stored.mesh_refinement;
    if (stored.default_technology) config.default_technology = stored.default_technology;
    if (stored.default_time_steppers) config.default_time_steppers = stored.default_time_steppers;
    if (stored.default_kwargs) config.default_kwargs = stored.default_kwargs;
}

}  // namespace ostra
