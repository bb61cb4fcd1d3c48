// Object-store records and JSON forms of time series and time-domain models.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>

#include "circuit/time_domain_model.hpp"
#include "circuit/time_series.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/properties.hpp"
#include "technology/detail/json_helpers.hpp"

namespace ostra {

namespace {

using Complex = std::complex<double>;

// Writes the real part and then the imaginary part as two doubles, so each value takes 16 bytes;
// read_complex_list relies on that size when it bounds its count.
void write_complex(std::ostream& out, const Complex& v) {
    write_double(out, v.real());
    write_double(out, v.imag());
}

// Reads the two doubles in the order write_complex wrote them; callers check the stream's fail
// state after their loops rather than after each value.
Complex read_complex(VtzStream& stream) {
    const double re = read_double(stream);
    const double im = read_double(stream);
    return {re, im};
}

// Each value becomes a two-number array [real, imaginary], e.g. 1-2i gives [1.0, -2.0].
nlohmann::json complex_list_to_json(const std::vector<Complex>& values) {
    nlohmann::json list = nlohmann::json::array();
    for (const Complex& v : values) list.push_back({v.real(), v.imag()});
    return list;
}

// Inverse of complex_list_to_json; at() throws when an item has fewer than two entries, and
// get<double>() throws for a non-numeric entry.
std::vector<Complex> complex_list_from_json(const nlohmann::json& list) {
    std::vector<Complex> values;
    for (const auto& v : list) values.emplace_back(v.at(0).get<double>(), v.at(1).get<double>());
    return values;
}

// True when each key is strictly less than the next, so duplicates fail as well as disorder; empty
// and one-key lists pass.
bool sorted_unique(const std::vector<std::string>& keys) {
    for (size_t i = 1; i < keys.size(); ++i)
        if (!(keys[i - 1] < keys[i])) return false;
    return true;
}

// The count as a varint, then 16 bytes per value.
void write_complex_list(std::ostream& out, const std::vector<Complex>& values) {
    write_varint(out, values.size());
    for (const Complex& v : values) write_complex(out, v);
}

// The count is checked against the bytes left at 16 bytes per value before reserving, so a corrupt
// count cannot force a huge allocation; the loop stops at the first stream failure, and the caller
// rejects the short list by checking the stream.
std::vector<Complex> read_complex_list(VtzStream& stream) {
    const uint64_t count = read_count(stream, 16);
    std::vector<Complex> values;
    values.reserve(count);
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) values.push_back(read_complex(stream));
    return values;
}

}  // namespace

// Values flatten to real and imaginary pairs in storage order (sample by sample, key by key within
// a sample), so 2 keys of length 3 give 12 numbers and shape [2, 3, 2]; properties are null when
// the series has none.
void time_series_to_json(nlohmann::json& out, Store& store,
                         const std::shared_ptr<TimeSeries>& series, ErrorHandler&) {
    nlohmann::json values = nlohmann::json::array();
    for (const Complex& v : series->values) {
        values.push_back(v.real());
        values.push_back(v.imag());
    }
    nlohmann::json properties = nullptr;
    if (series->properties) Properties::to_json(properties, store, series->properties);
    out = nlohmann::json::object();
    out["keys"] = series->keys;
    out["properties"] = std::move(properties);
    out["shape"] = {series->keys.size(), series->length(), 2};
    out["time_index"] = series->time_index;
    out["time_step"] = series->time_step;
    out["type"] = static_cast<int>(TypeTag::TimeSeries);
    out["type_version"] = "0.0";
    out["values"] = std::move(values);
}

std::shared_ptr<TimeSeries> time_series_from_json(Store& store, const nlohmann::json& value,
                                                  ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::TimeSeries, error)) return nullptr;
    std::vector<std::string> keys = value.at("keys").get<std::vector<std::string>>();
    const double time_step = value.at("time_step").get<double>();
    const int64_t time_index = value.at("time_index").get<int64_t>();
    const nlohmann::json& values = value.at("values");
    const nlohmann::json& shape = value.at("shape");
    // Rows must equal the key count, and the column count is bounded by the data: with 2 rows and
    // 12 numbers, columns may be at most 12 / 2 / 2 = 3, and 2 · 2 · 3 = 12 must then match
    // exactly. A failure throws rather than reporting through error.
    const uint64_t rows = shape.at(0).get<uint64_t>();
    const uint64_t columns = shape.at(1).get<uint64_t>();
    // Sizes must agree with the data actually present (no product can overflow past it).
    if (shape.size() != 3 || shape.at(2).get<uint64_t>() != 2 || rows != keys.size() ||
        (rows != 0 && columns > values.size() / 2 / rows) ||
        values.size() != 2 * rows * columns || !sorted_unique(keys))
        throw std::runtime_error("Invalid TimeSeries data.");
    // The constructor's sort and deduplication change nothing here because the keys were already
    // checked, so the stored order of the values still matches.
    auto series = std::make_shared<TimeSeries>(std::move(keys), columns, time_index, time_step);
    for (size_t i = 0; i < series->values.size(); ++i)
        series->values[i] = {values.at(2 * i).get<double>(), values.at(2 * i + 1).get<double>()};
    detail::read_json_properties(store, value, *series, error);
    return series;
}

void write_time_series_record(VtzStream& stream, std::ostream& out,
                              const std::shared_ptr<TimeSeries>& series, ErrorHandler& error) {
    // The field order here must match read_time_series_record field for field.
    write_record_header(stream, out, series, 0, error);
    write_varint(out, series->keys.size());
    write_varint(out, series->length());
    for (const Complex& v : series->values) write_complex(out, v);
    for (const std::string& key : series->keys) write_length_prefixed_string(out, key);
    write_double(out, series->time_step);
    write_double(out, static_cast<double>(series->time_index));
}

std::shared_ptr<TimeSeries> read_time_series_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::TimeSeries, 0, properties, error)) return nullptr;
    // Each key takes at least one byte, so the row count is bounded by the bytes left.
    const uint64_t rows = read_count(stream, 1);
    // Every column of every row takes 16 bytes: the product is checked against the bytes left.
    const uint64_t columns = rows == 0 ? read_varint(*stream.io) : read_count(stream, 16 * rows);
    // rows · columns stays within the bytes left divided by 16, so the reservation is bounded;
    // with zero rows the product is zero whatever the column count.
    std::vector<Complex> values;
    values.reserve(rows * columns);
    for (uint64_t i = 0; i < rows * columns && !stream.io->fail(); ++i)
        values.push_back(read_complex(stream));
    std::vector<std::string> keys;
    for (uint64_t k = 0; k < rows && !stream.io->fail(); ++k)
        keys.push_back(read_length_prefixed_string(stream));
    const double time_step = read_double(stream);
    const double time_index = read_double(stream);
    // Any short read above ends its loop early; this single check discards the partial series.
    if (stream.io->fail()) return nullptr;
    // The start index travels as a double; 9.2e18 is just below the largest int64 (about 9.22e18),
    // so any value that passes converts to int64_t without overflow.
    if (!sorted_unique(keys) || !std::isfinite(time_index) ||
        std::fabs(time_index) >= 9.2e18) {
        error.set_error("Invalid TimeSeries data.");
        return nullptr;
    }
    // A series without keys keeps its length even with no stored values.
    auto series = std::make_shared<TimeSeries>(std::move(keys), columns,
                                               static_cast<int64_t>(time_index), time_step);
    // With zero rows the read values are empty, matching the constructor's zero-size storage, so
    // only series with keys take the read samples.
    if (rows) series->values = std::move(values);
    series->properties = std::move(properties);
    return series;
}

// State entries and delay lines come from the model's std::map accessors, so the JSON arrays are
// in key order and equal models give the same output.
void time_domain_model_to_json(nlohmann::json& out, Store& store,
                               const std::shared_ptr<TimeDomainModel>& model, ErrorHandler& error) {
    nlohmann::json matrix;
    pole_residue_matrix_to_json(matrix, store, model->pole_residue_matrix, error);
    nlohmann::json state = nlohmann::json::array();
    for (const auto& [key, values] : model->state_entries())
        state.push_back({key, complex_list_to_json(values)});
    nlohmann::json output = nlohmann::json::array();
    for (const auto& [key, values] : model->delay_lines())
        output.push_back({string_pair_to_json(key), complex_list_to_json(values)});
    nlohmann::json properties = nullptr;
    if (model->properties) Properties::to_json(properties, store, model->properties);
    out = nlohmann::json::object();
    out["output"] = std::move(output);
    out["pole_residue_matrix"] = std::move(matrix);
    out["properties"] = std::move(properties);
    out["state"] = std::move(state);
    out["time_step"] = model->time_step;
    out["type"] = static_cast<int>(TypeTag::TimeDomainModel);
    out["type_version"] = "0.0";
}

// Entries that repeat a key in "state" or "output" append to the same list rather than replace it.
// The model is built first, which sets the time step and may leave a failure in error, and only
// then are the states and delay lines applied through restore.
std::shared_ptr<TimeDomainModel> time_domain_model_from_json(Store& store,
                                                             const nlohmann::json& value,
                                                             ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::TimeDomainModel, error)) return nullptr;
    std::shared_ptr<PoleResidueMatrix> matrix =
        pole_residue_matrix_from_json(store, value.at("pole_residue_matrix"), error);
    if (!matrix) return nullptr;
    std::map<std::string, std::vector<Complex>> states;
    for (const auto& item : value.at("state")) {
        auto& values = states[item.at(0).get<std::string>()];
        for (const Complex& v : complex_list_from_json(item.at(1))) values.push_back(v);
    }
    std::map<std::pair<std::string, std::string>, std::vector<Complex>> lines;
    for (const auto& item : value.at("output")) {
        auto& values = lines[string_pair_from_json(item.at(0))];
        for (const Complex& v : complex_list_from_json(item.at(1))) values.push_back(v);
    }
    const double time_step = value.at("time_step").get<double>();
    auto model = std::make_shared<TimeDomainModel>(std::move(matrix), time_step, error);
    if (error.failed()) return nullptr;
    model->restore(states, lines);
    detail::read_json_properties(store, value, *model, error);
    return model;
}

void write_time_domain_model_record(VtzStream& stream, std::ostream& out,
                                    const std::shared_ptr<TimeDomainModel>& model,
                                    ErrorHandler& error) {
    // The matrix record goes to the file ahead of this record (once, however many share it).
    const int64_t matrix_location =
        write_object<PoleResidueMatrix>(stream, model->pole_residue_matrix, false, error);
    // The location returned by write_object is stored as an unsigned varint, and the reader passes
    // it back to read_object to find the matrix.
    write_record_header(stream, out, model, 0, error);
    write_varint(out, static_cast<uint64_t>(matrix_location));
    write_double(out, model->time_step);
    // A count comes before each group so the reader knows how many entries follow; each delay line
    // is keyed by its input and output key strings.
    const auto states = model->state_entries();
    write_varint(out, states.size());
    for (const auto& [key, values] : states) {
        write_length_prefixed_string(out, key);
        write_complex_list(out, values);
    }
    const auto lines = model->delay_lines();
    write_varint(out, lines.size());
    for (const auto& [key, values] : lines) {
        write_length_prefixed_string(out, key.first);
        write_length_prefixed_string(out, key.second);
        write_complex_list(out, values);
    }
}

std::shared_ptr<TimeDomainModel> read_time_domain_model_record(VtzStream& stream,
                                                               ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::TimeDomainModel, 0, properties, error))
        return nullptr;
    // Fields are read in the order write_time_domain_model_record wrote them: location, time step,
    // states, then delay lines.
    const uint64_t matrix_location = read_varint(*stream.io);
    const double time_step = read_double(stream);
    std::map<std::string, std::vector<Complex>> states;
    // read_count bounds each count against the bytes left, at 2 bytes per state entry here and 3
    // per delay-line entry below.
    const uint64_t state_count = read_count(stream, 2);
    for (uint64_t i = 0; i < state_count && !stream.io->fail(); ++i) {
        std::string key = read_length_prefixed_string(stream);
        // A repeated key replaces the earlier list, unlike the JSON reader, which appends to it.
        states[std::move(key)] = read_complex_list(stream);
    }
    std::map<std::pair<std::string, std::string>, std::vector<Complex>> lines;
    const uint64_t line_count = read_count(stream, 3);
    for (uint64_t i = 0; i < line_count && !stream.io->fail(); ++i) {
        std::string first = read_length_prefixed_string(stream);
        std::string second = read_length_prefixed_string(stream);
        lines[{std::move(first), std::move(second)}] = read_complex_list(stream);
    }
    if (stream.io->fail()) return nullptr;
    // The matrix is fetched only after the record body has been parsed without a stream failure; a
    // missing or unreadable matrix yields null.
    std::shared_ptr<PoleResidueMatrix> matrix =
        read_object<PoleResidueMatrix>(stream, matrix_location, true, "PoleResidueMatrix", error);
    if (!matrix) return nullptr;
    auto model = std::make_shared<TimeDomainModel>(std::move(matrix), time_step, error);
    if (error.failed()) return nullptr;
    // restore runs after construction so the stored states and delay lines overwrite the fresh
    // ones; the properties from the header are attached last.
    model->restore(states, lines);
    model->properties = std::move(properties);
    return model;
}

}  // namespace ostra
