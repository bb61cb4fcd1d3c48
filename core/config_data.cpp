/*
 * Defines the process-wide configuration globals and writes the configuration record both to the
 * object-store stream and to JSON. The default technology goes through the replaceable function
 * pointers in default_technology_storage. These start as wrappers around write_object and
 * Store::add_object. Both writers store the referenced objects first and then build the record
 * from their locations or keys.
 */
#include "core/config_data.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/json_store.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/vtz_format.hpp"
#include "core/error_handler.hpp"
#include "core/native.hpp"
#include "technology/technology.hpp"

namespace ostra {

namespace {

int64_t write_technology(VtzStream& stream, const std::shared_ptr<Technology>& technology,
                         ErrorHandler& error) {
    return write_object<Technology>(stream, technology, false, error);
}

std::string add_technology(Store& store, const std::shared_ptr<Technology>& technology,
                           ErrorHandler& error) {
    return store.add_object(technology, false, error);
}

}  // namespace

// constinit makes these defaults constant-initialised, so they are in place before any dynamic
// initialiser or Python call reads them.
constinit ConfigData config;
namespace detail {
constinit thread_local const ConfigSnapshot* active_config_snapshot = nullptr;
}  // namespace detail
constinit DefaultTechnologyStorage default_technology_storage{write_technology, add_technology};

bool write_config_section(std::string& out, VtzStream& stream, ErrorHandler& error) {
    ConfigSection section;
    section.grid = config.grid;
    section.tolerance = config.tolerance;
    section.mesh_refinement = config.mesh_refinement;
    // A missing technology or a cleared writer pointer leaves default_technology at
    // ConfigSection's own default.
    if (config.default_technology && default_technology_storage.write_object)
        section.default_technology = static_cast<uint64_t>(
            default_technology_storage.write_object(stream, config.default_technology, error));
    section.default_time_steppers = static_cast<uint64_t>(
        write_object<Native>(stream, config.default_time_steppers, false, error));
    section.default_kwargs =
        static_cast<uint64_t>(write_object<Native>(stream, config.default_kwargs, false, error));
    // Encoding comes last because the section records the stream locations that the three writes
    // above return.
    out = encode_config_section(section);
    return true;
}

bool config_to_json(nlohmann::json& out, Store& store, ErrorHandler& error) {
    nlohmann::json technology = nullptr;
    // The value stays JSON null unless both a technology and a converter exist; otherwise the
    // returned key becomes a JSON string.
    if (config.default_technology && default_technology_storage.add_object)
        technology = default_technology_storage.add_object(store, config.default_technology, error);
    nlohmann::json time_steppers = nullptr;
    if (config.default_time_steppers &&
        !config.default_time_steppers->value_to_json(time_steppers, store, error)) {
        // set_error keeps any earlier error, so a message recorded inside value_to_json wins over
        // this generic one.
        error.set_error("Error converting 'default_time_steppers'");
        return false;
    }
    nlohmann::json kwargs = nullptr;
    if (config.default_kwargs && !config.default_kwargs->value_to_json(kwargs, store, error)) {
        error.set_error("Error converting 'default_kwargs'");
        return false;
    }
    out = nlohmann::json{{"grid", config.grid},
                         {"tolerance", config.tolerance},
                         {"mesh_refinement", config.mesh_refinement},
                         {"default_technology", std::move(technology)},
                         {"default_time_steppers", std::move(time_steppers)},
                         {"default_kwargs", std::move(kwargs)}};
    return true;
}

}  // namespace ostra
