/*
 * Supplies the machinery shared by every model: setting up a copy of its time stepper, and writing
 * and reading a model as an object-store record and as JSON. Both forms wrap the model's own
 * payload or fields, which the concrete kind writes and the registered prototype in config reads
 * back into a new model. The common code then attaches the time stepper, the properties and, for
 * lumped models, the port map. Write and read sides must keep the same field order and keys.
 */
#include "circuit/model.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "circuit/lumped_model.hpp"
#include "circuit/time_stepper.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/records.hpp"
#include "core/config_data.hpp"
#include "core/parametric_data.hpp"
#include "core/properties.hpp"
#include "technology/detail/json_helpers.hpp"

namespace ostra {

Model::~Model() = default;

std::shared_ptr<TimeStepper> Model::setup_time_stepper(const std::shared_ptr<Component>& component,
                                                       bool show_progress, struct _object* kwargs,
                                                       ErrorHandler& error, double time_step,
                                                       double carrier_frequency) {
    // The model's own stepper wins over the kind's default.
    std::shared_ptr<TimeStepper> stepper = time_stepper ? time_stepper : default_time_stepper();
    if (!stepper) {
        error.set_error("No default time stepper provided.");
        return nullptr;
    }
    DeepCopyMemo memo;
    // A fresh memo and a shallow copy per call; setup runs on the copy, so the stored stepper is
    // never set up itself.
    std::shared_ptr<TimeStepper> copy = stepper->copy(false, memo);
    stepper.reset();
    // A failing copy or setup returns null without setting an error here.
    if (!copy) return nullptr;
    if (!copy->setup(component, show_progress, kwargs, time_step, carrier_frequency)) return nullptr;
    return copy;
}

namespace {

// Written in the record header and checked when the header is read.
constexpr uint8_t model_record_version = 1;

// Reads the port map entries of a record marked lumped; false when the input ended. A later
// entry with a name already read replaces it.
bool read_port_map(VtzStream& stream, PortMap& port_map) {
    // Name, signal terminal and reference terminal (one length byte each at least) and the two
    // doubles of the impedance.
    const uint64_t count = read_count(stream, 3 + 16);
    // Stops at the first failed read; an entry whose read failed part-way is dropped rather than
    // stored.
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
        std::string name = read_length_prefixed_string(stream);
        PortMapEntry entry;
        entry.signal_terminal = read_length_prefixed_string(stream);
        entry.reference_terminal = read_length_prefixed_string(stream);
        const double real = read_double(stream);
        const double imag = read_double(stream);
        entry.impedance = {real, imag};
        if (!stream.io->fail()) port_map[std::move(name)] = std::move(entry);
    }
    return !stream.io->fail();
}

// Count first, then each entry in byte-wise name order, field for field in the order read_port_map
// expects.
void write_port_map(std::ostream& out, const PortMap& port_map) {
    write_varint(out, port_map.size());
    for (const auto& [name, entry] : port_map) {
        write_length_prefixed_string(out, name);
        write_length_prefixed_string(out, entry.signal_terminal);
        write_length_prefixed_string(out, entry.reference_terminal);
        write_double(out, entry.impedance.real());
        write_double(out, entry.impedance.imag());
    }
}

nlohmann::json port_map_to_json(const PortMap& port_map) {
    nlohmann::json result = nlohmann::json::object();
    for (const auto& [name, entry] : port_map) {
        nlohmann::json reference = nullptr;
        // Ground is written as JSON null and the impedance as [real, imaginary];
        // port_map_from_json turns null back into the ground terminal.
        if (entry.reference_terminal != ground_terminal) reference = entry.reference_terminal;
        result[name] = {{"signal_terminal", entry.signal_terminal},
                        {"reference_terminal", std::move(reference)},
                        {"impedance", {entry.impedance.real(), entry.impedance.imag()}}};
    }
    return result;
}

// Checked access: a missing key or a value of the wrong kind throws the JSON library's
// exception, which the JSON store reports.
void port_map_from_json(const nlohmann::json& value, PortMap& port_map) {
    for (const auto& [name, item] : value.items()) {
        PortMapEntry entry;
        entry.signal_terminal = item.at("signal_terminal").get<std::string>();
        const nlohmann::json& reference = item.at("reference_terminal");
        entry.reference_terminal =
            reference.is_null() ? ground_terminal : reference.get<std::string>();
        const nlohmann::json& impedance = item.at("impedance");
        // A single number is a purely real impedance: 50 reads as 50+0j.
        if (impedance.is_array()) {
            entry.impedance = {impedance.at(0).get<double>(), impedance.at(1).get<double>()};
        } else {
            entry.impedance = {impedance.get<double>(), 0.0};
        }
        // Entries are merged by name; existing ones not named here are kept.
        port_map[name] = std::move(entry);
    }
}

}  // namespace

bool Model::write_record(VtzStream& stream, std::ostream& out, const std::shared_ptr<Model>& model,
                         ErrorHandler& error) {
    // The stepper's record goes to the file ahead of this one (0: no stepper).
    int64_t stepper_location = 0;
    if (model->time_stepper) {
        // write_object returns where the stepper record lies; an error there stops before any part
        // of this record is written.
        stepper_location = write_object<TimeStepper>(stream, model->time_stepper, false, error);
        if (error.failed()) return false;
    }
    write_record_header(stream, out, model, model_record_version, error);
    write_varint(out, static_cast<uint64_t>(stepper_location));
    // One flag byte tells the reader whether a port map follows; read_record expects exactly this
    // order.
    auto* lumped = dynamic_cast<LumpedModel*>(model.get());
    write_u8(out, lumped ? 1 : 0);
    if (lumped) write_port_map(out, lumped->port_map);
    return model->write_payload(out, stream, error);
}

std::shared_ptr<Model> Model::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::Model, model_record_version, properties, error))
        return nullptr;
    const uint64_t stepper_location = read_varint(stream);
    bool lumped = false;
    PortMap port_map;
    // Streams that record version 0 for the Model type carry no flag, so their models are read as
    // not lumped.
    if (stream.type_versions[static_cast<uint8_t>(TypeTag::Model)] != 0) {
        lumped = read_u8(stream) != 0;
        if (lumped && !read_port_map(stream, port_map)) return nullptr;
    }
    if (stream.io->fail()) return nullptr;
    if (!config.model_prototype) {
        error.set_error("Model reader not available.");
        return nullptr;
    }
    std::shared_ptr<Model> model = config.model_prototype->read_payload(stream, error);
    if (!model) return nullptr;
    // The stepper comes only from the record's location; anything the payload reader set is
    // cleared first.
    model->time_stepper.reset();
    if (stepper_location != 0) {
        model->time_stepper =
            read_object<TimeStepper>(stream, stepper_location, true, "TimeStepper", error);
        if (!model->time_stepper) return nullptr;
    }
    model->properties = std::move(properties);
    if (lumped) {
        auto* lumped_model = dynamic_cast<LumpedModel*>(model.get());
        if (!lumped_model) {
            error.set_error(
                "Invalid VTZ stream: model is marked as lumped, but deserialized object is not a "
                "LumpedModel.");
            return nullptr;
        }
        // The read map replaces the model's whole port map.
        lumped_model->port_map = std::move(port_map);
    }
    return model;
}

void Model::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Model>& model,
                    ErrorHandler& error) {
    out = nullptr;
    // The model's own keys go in first; the common keys written after them overwrite any of the
    // same name.
    if (!model->write_json_fields(out, store, error)) {
        error.set_error("Error in Model serialization.");
        out = nullptr;
        return;
    }
    nlohmann::json stepper = nullptr;
    if (model->time_stepper) {
        TimeStepper::to_json(stepper, store, model->time_stepper, error);
        // A stepper that fails to serialize leaves null, which fails the whole model.
        if (stepper.is_null()) {
            out = nullptr;
            return;
        }
    }
    // A non-object left by the model's fields is replaced by an empty object, dropping that value.
    if (!out.is_object()) out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::Model);
    out["type_version"] = "0.0";
    out["time_stepper"] = std::move(stepper);
    nlohmann::json properties = nullptr;
    if (model->properties) Properties::to_json(properties, store, model->properties);
    out["properties"] = std::move(properties);
    if (auto* lumped = dynamic_cast<LumpedModel*>(model.get())) {
        out["base_class"] = "LumpedModel";
        out["port_map"] = port_map_to_json(lumped->port_map);
    } else {
        out["base_class"] = "Model";
    }
}

std::shared_ptr<Model> Model::from_json(Store& store, const nlohmann::json& value,
                                        ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::Model, error)) return nullptr;
    if (!config.model_prototype) {
        error.set_error("Model reader not available.");
        return nullptr;
    }
    std::shared_ptr<Model> model = config.model_prototype->read_json_fields(value, store, error);
    if (!model) return nullptr;
    model->time_stepper.reset();
    // at() throws the JSON library's exception when the key is absent.
    const nlohmann::json& stepper = value.at("time_stepper");
    if (!stepper.is_null()) {
        model->time_stepper = TimeStepper::from_json(store, stepper, error);
        if (!model->time_stepper) return nullptr;
    }
    // A failing Properties reader leaves its message; the model is still handed back.
    detail::read_json_properties(store, value, *model, error);
    // A missing base_class is read as plain Model.
    const std::string base_class = value.value("base_class", std::string("Model"));
    if (base_class == "LumpedModel") {
        auto* lumped = dynamic_cast<LumpedModel*>(model.get());
        if (!lumped) {
            error.set_error(
                "Invalid model JSON: base_class is 'LumpedModel', but deserialized object is not "
                "a LumpedModel.");
            return nullptr;
        }
        auto port_map = value.find("port_map");
        if (port_map == value.end() || !port_map->is_object()) {
            error.set_error(
                "Invalid model JSON: lumped model must contain an object-valued 'port_map'.");
            return nullptr;
        }
        // Unlike the binary reader, entries are merged into whatever port map read_json_fields
        // produced.
        port_map_from_json(*port_map, lumped->port_map);
        return model;
    }
    // Any other base_class is refused, even though the model was already built.
    if (base_class != "Model") {
        error.set_error("Invalid model JSON: 'base_class' must be 'Model' or 'LumpedModel'.");
        return nullptr;
    }
    return model;
}

}  // namespace ostra
