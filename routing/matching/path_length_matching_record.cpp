// Object-store record and JSON form of path-length matching groups.

#include <nlohmann/json.hpp>
#include <ostream>

#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/error_handler.hpp"
#include "core/interpolator.hpp"
#include "core/properties.hpp"
#include "routing/matching/path_length_matching.hpp"
#include "technology/detail/json_helpers.hpp"

namespace ostra {

namespace {

// Each list is stored as a varint count followed by the values in order; read_doubles reads the
// same layout back.
void write_doubles(std::ostream& out, const std::vector<double>& values) {
    write_varint(out, values.size());
    for (double v : values) write_double(out, v);
}

std::vector<double> read_doubles(VtzStream& stream) {
    // The count is checked against the bytes left in the stream before anything is reserved, so a
    // damaged count cannot force a huge allocation.
    const uint64_t count = read_count(stream, 8);
    std::vector<double> values;
    values.reserve(count);
    // The loop stops as soon as the stream fails, so a truncated body gives a short vector; the
    // caller detects this by checking the stream once at the end.
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) values.push_back(read_double(stream));
    return values;
}

}  // namespace

void PathLengthMatching::write_record(VtzStream& stream, std::ostream& out,
                                      const std::shared_ptr<PathLengthMatching>& matching,
                                      ErrorHandler& error) {
    // The caller must pass a non-null group.
    const PathLengthMatching& m = *matching;
    // The index record goes to the file ahead of this one (once, however many share it).
    const int64_t index_location =
        m.index ? write_object<Interpolator>(stream, m.index, false, error) : 0;
    // The header is written after the index record so the index's location is already known, and
    // that location goes into this body. The order of fields from here on must match read_record
    // exactly.
    write_record_header(stream, out, matching, 0, error);
    write_varint(out, m.nets.size());
    for (int64_t net : m.nets) write_zigzag_varint(out, net);
    write_doubles(out, m.target);
    write_doubles(out, m.offsets);
    write_u8(out, static_cast<uint8_t>(m.objective));
    // The presence flag comes first and the location follows only when it is 1. The reader decides
    // whether to read a location from this byte.
    write_u8(out, m.index ? 1 : 0);
    if (m.index) write_varint(out, static_cast<uint64_t>(index_location));
    write_double(out, m.frequency);
    write_double(out, m.tolerance);
    write_u8(out, static_cast<uint8_t>(m.bends));
    write_double(out, m.min_gap);
    write_u8(out, m.strict ? 1 : 0);
}

std::shared_ptr<PathLengthMatching> PathLengthMatching::read_record(VtzStream& stream,
                                                                    ErrorHandler& error) {
    auto m = std::make_shared<PathLengthMatching>();
    // Rejects a record with another type tag or version, and fills the group's properties from the
    // header.
    if (!read_record_header(stream, TypeTag::PathLengthMatching, 0, m->properties, error))
        return nullptr;
    // Every count is bounded by the bytes left before anything is reserved.
    const uint64_t net_count = read_count(stream, 1);
    m->nets.reserve(net_count);
    for (uint64_t i = 0; i < net_count && !stream.io->fail(); ++i)
        m->nets.push_back(read_zigzag_varint(*stream.io));
    m->target = read_doubles(stream);
    m->offsets = read_doubles(stream);
    // Fields are read in exactly the order write_record wrote them; enum codes come back as their
    // raw stored byte.
    m->objective = static_cast<MatchObjective>(read_u8(stream));
    const bool has_index = read_u8(stream) != 0;
    const uint64_t index_location = has_index ? read_varint(*stream.io) : 0;
    m->frequency = read_double(stream);
    m->tolerance = read_double(stream);
    m->bends = static_cast<BendContract>(read_u8(stream));
    m->min_gap = read_double(stream);
    m->strict = read_u8(stream) != 0;
    // A single failure check after all the scalars covers truncation anywhere in the body. The
    // index is looked up only once the body is known to be intact.
    if (stream.io->fail()) return nullptr;
    if (has_index) {
        // A missing or unreadable index makes the whole group unreadable, so null is returned
        // rather than a group without its index.
        m->index = read_object<Interpolator>(stream, index_location, true, "Interpolator", error);
        if (!m->index) return nullptr;
    }
    return m;
}

void PathLengthMatching::to_json(nlohmann::json& out, Store& store,
                                 const std::shared_ptr<PathLengthMatching>& matching,
                                 ErrorHandler& error) {
    const PathLengthMatching& m = *matching;
    // An absent index or absent properties are written as JSON null, which from_json reads back as
    // "none".
    nlohmann::json index = nullptr;
    if (m.index) Interpolator::to_json(index, store, m.index, error);
    nlohmann::json properties = nullptr;
    if (m.properties) Properties::to_json(properties, store, m.properties);
    const char* objective = match_objective_name(m.objective);
    const char* bends = bend_contract_name(m.bends);
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::PathLengthMatching);
    out["type_version"] = "0.0";
    out["nets"] = m.nets;
    out["target"] = m.target;
    out["offsets"] = m.offsets;
    // A code outside the name table gives an empty name, which falls back to "length" (or "free"
    // for bends). This means the output always parses again in from_json.
    out["objective"] = *objective ? objective : "length";
    out["index"] = std::move(index);
    out["frequency"] = m.frequency;
    out["tolerance"] = m.tolerance;
    out["min_gap"] = m.min_gap;
    out["bends"] = *bends ? bends : "free";
    out["strict"] = m.strict;
    out["properties"] = std::move(properties);
}

std::shared_ptr<PathLengthMatching> PathLengthMatching::from_json(Store& store,
                                                                  const nlohmann::json& value,
                                                                  ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::PathLengthMatching, error)) return nullptr;
    auto m = std::make_shared<PathLengthMatching>();
    // `at` throws for a missing key, and `get` throws for a non-integer net, as nlohmann::json
    // does; only the enum fields are reported through `error`.
    for (const auto& net : value.at("nets")) m->nets.push_back(net.get<int64_t>());
    // Non-finite values were written as null: they read back as NaN.
    m->target = detail::numbers_from_json(value.at("target"));
    m->offsets = detail::numbers_from_json(value.at("offsets"));
    const nlohmann::json& objective = value.at("objective");
    // The field must be a string that names a known objective. On failure the group is discarded,
    // so the unchanged default objective never escapes.
    if (!objective.is_string() ||
        !parse_match_objective(objective.get<std::string>(), m->objective)) {
        error.set_error("Invalid 'objective' value in PathLengthMatching.");
        return nullptr;
    }
    m->frequency = detail::number_from_json(value.at("frequency"));
    m->tolerance = detail::number_from_json(value.at("tolerance"));
    const nlohmann::json& bends = value.at("bends");
    if (!bends.is_string() || !parse_bend_contract(bends.get<std::string>(), m->bends)) {
        error.set_error("Invalid 'bends' value in PathLengthMatching.");
        return nullptr;
    }
    m->min_gap = detail::number_from_json(value.at("min_gap"));
    m->strict = value.at("strict").get<bool>();
    const nlohmann::json& index = value.at("index");
    if (!index.is_null()) {
        m->index = Interpolator::from_json(store, index, error);
        if (!m->index) return nullptr;
    }
    // Properties are read last, after every field that can reject the input.
    if (!detail::read_json_properties(store, value, *m, error)) return nullptr;
    return m;
}

}  // namespace ostra
