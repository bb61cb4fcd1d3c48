// Object-store record and JSON form of a constructive solid.

#include <nlohmann/json.hpp>

#include "core/codec/records.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "core/properties.hpp"
#include "solid/constructive_solid.hpp"
#include "solid/structure3d_codec.hpp"

namespace ostra {

namespace {

// Reads a count followed by that many varint locations, resolving each one to a Structure3D
// through read_object. It returns false at the first location that cannot be resolved, and the set
// then keeps the operands already inserted. The order here must match the order that write_record
// emits.
bool read_operand_set(VtzStream& stream, Structure3DSet& set, ErrorHandler& error) {
    // Every operand location takes at least one byte.
    const uint64_t count = read_count(stream, 1);
    set.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t location = read_varint(stream);
        auto solid = read_object<Structure3D>(stream, location, true, "Structure3D", error);
        if (!solid) return false;
        set.insert(std::move(solid));
    }
    return true;
}

// Nesting depth of the JSON reader, limited so that a hostile document cannot exhaust the stack.
thread_local int json_depth = 0;
constexpr int max_json_depth = 1000;

// Increments the nesting counter on entry and decrements it on every exit, including early returns
// and JSON library exceptions, so json_depth always equals the number of operand_set_from_json
// calls currently active on this thread.
struct DepthGuard {
    DepthGuard() { ++json_depth; }
    ~DepthGuard() { --json_depth; }
};

bool operand_set_from_json(Store& store, const nlohmann::json& value, Structure3DSet& set,
                           ErrorHandler& error) {
    // The guard is constructed before the check so that the counter is restored even when the
    // depth is rejected. Depth 1000 is still accepted and depth 1001 fails.
    DepthGuard guard;
    if (json_depth > max_json_depth) {
        error.set_error("ConstructiveSolid nested too deeply.");
        return false;
    }
    for (const nlohmann::json& item : value) {
        auto solid = structure3d_from_json(store, item, error);
        if (!solid) return false;
        set.insert(std::move(solid));
    }
    return true;
}

}  // namespace

// The medium and the operands are written through write_object before the header, so their
// locations are known when this record's fields are emitted. The fields follow in a fixed order:
// medium location, operand1 count and locations, operand2 count and locations, then the operation
// byte. read_record reads them in exactly this order.
void ConstructiveSolid::write_record(VtzStream& stream, std::ostream& out,
                                     const std::shared_ptr<ConstructiveSolid>& solid,
                                     ErrorHandler& error) {
    const int64_t medium = write_object(stream, solid->medium, false, error);
    std::vector<int64_t> locations1, locations2;
    for (const auto& operand : solid->operand1)
        locations1.push_back(write_object(stream, operand, false, error));
    for (const auto& operand : solid->operand2)
        locations2.push_back(write_object(stream, operand, false, error));
    write_record_header(stream, out, solid, 0, error);
    write_varint(out, static_cast<uint64_t>(medium));
    // Both sets share one layout: a varint count followed by one varint location per operand, so
    // an empty set is written as a single zero.
    for (const auto* locations : {&locations1, &locations2}) {
        write_varint(out, locations->size());
        for (int64_t location : *locations) write_varint(out, static_cast<uint64_t>(location));
    }
    write_u8(out, static_cast<uint8_t>(solid->operation));
}

// Mirrors write_record field by field and returns null as soon as the header, the medium or either
// operand set fails. The properties read with the header are attached only after the solid has
// been built.
std::shared_ptr<ConstructiveSolid> ConstructiveSolid::read_record(VtzStream& stream,
                                                                  ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::ConstructiveSolid, 0, properties, error))
        return nullptr;
    const uint64_t medium_location = read_varint(stream);
    auto medium = read_object<Medium>(stream, medium_location, true, "Medium", error);
    if (!medium) return nullptr;
    Structure3DSet set1, set2;
    if (!read_operand_set(stream, set1, error)) return nullptr;
    if (!read_operand_set(stream, set2, error)) return nullptr;
    const auto operation = static_cast<BooleanOperation>(read_u8(stream));
    auto solid = make_constructive_solid(set1, set2, operation, std::move(medium));
    solid->properties = std::move(properties);
    return solid;
}

// Writes the type tag as an integer, version "0.0", and "operands" as an array of exactly two
// arrays, one per set in operand1/operand2 order, followed by the operation, the medium and the
// properties.
void ConstructiveSolid::to_json(nlohmann::json& out, Store& store,
                                const std::shared_ptr<ConstructiveSolid>& solid,
                                ErrorHandler& error) {
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::ConstructiveSolid);
    out["type_version"] = "0.0";
    nlohmann::json operands = nlohmann::json::array();
    for (const Structure3DSet* set : {&solid->operand1, &solid->operand2}) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& operand : *set) items.push_back(structure3d_to_json(store, operand, error));
        operands.push_back(std::move(items));
    }
    out["operands"] = std::move(operands);
    out["operation"] = boolean_operation_to_json(solid->operation);
    // The key is always present: it stays null when there is no medium and is otherwise
    // overwritten by Medium::to_json.
    out["medium"] = nullptr;
    if (solid->medium) Medium::to_json(out["medium"], store, solid->medium, error);
    properties_to_json(out["properties"], store, solid->properties);
}

// The tag is checked before anything else is read. Missing keys make nlohmann's at() throw rather
// than return null. "operands" needs at least two elements, and any further elements are ignored.
std::shared_ptr<ConstructiveSolid> ConstructiveSolid::from_json(Store& store,
                                                                const nlohmann::json& value,
                                                                ErrorHandler& error) {
    const uint8_t tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::ConstructiveSolid)) {
        error.set_error(type_mismatch_message(TypeTag::ConstructiveSolid, tag));
        return nullptr;
    }
    const nlohmann::json& operands = value.at("operands");
    Structure3DSet set1, set2;
    if (!operand_set_from_json(store, operands.at(0), set1, error)) return nullptr;
    if (!operand_set_from_json(store, operands.at(1), set2, error)) return nullptr;
    auto medium = Medium::from_json(store, value.at("medium"), error);
    if (!medium) return nullptr;
    const BooleanOperation operation = boolean_operation_from_json(value.at("operation"));
    auto solid = make_constructive_solid(set1, set2, operation, std::move(medium));
    const nlohmann::json& properties = value.at("properties");
    if (!properties.is_null()) {
        solid->properties = Properties::from_json(store, properties, error);
        // Failure is decided by the handler's level rather than by the returned pointer, so an
        // error recorded while reading the properties discards the whole solid.
        if (error.level >= ErrorHandler::error) return nullptr;
    }
    return solid;
}

}  // namespace ostra
