#pragma once

// Record and JSON pieces shared by the scattering and terminal matrices: the frequency list
// and the element map keyed by string pairs with one complex value per frequency.

#include <complex>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "circuit/detail/matrix_elements.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/records.hpp"

namespace ostra::detail {


// Frequency count and values, then the element count and each element's key strings and
// values (no per-element count: it is the frequency count).
void write_matrix_values(std::ostream& out, const std::vector<double>& frequencies,
                         const MatrixElements& elements);
// False when the input ended or a count exceeds the bytes left; a later element replaces an
// earlier one of the same key.
bool read_matrix_values(AbstractVtzStream& stream, std::vector<double>& frequencies,
                        MatrixElements& elements);

// "frequencies" and "elements" keys of the JSON form.
void matrix_values_to_json(nlohmann::json& out, const std::vector<double>& frequencies,
                           const MatrixElements& elements);
// Checked access: throws the JSON library's exception for a missing key or a wrong kind.
void matrix_values_from_json(const nlohmann::json& value, std::vector<double>& frequencies,
                             MatrixElements& elements);

// Name maps of ports or terminals (name to shared object or null), as the matrices store them.

// Writes the records of a map's objects ahead of the record that lists them; their locations in
// map order (0 for an empty entry).
template <class Map>
std::vector<int64_t> write_map_objects(VtzStream& stream, const Map& map, ErrorHandler& error) {
    std::vector<int64_t> locations;
    for (const auto& entry : map)
        locations.push_back(entry.second ? write_object(stream, entry.second, false, error) : 0);
    return locations;
}

// The map's entry count, then each name with the location `write_map_objects` gave its object.
template <class Map>
void write_map_locations(std::ostream& out, const Map& map, const std::vector<int64_t>& locations) {
    write_varint(out, map.size());
    std::size_t i = 0;
    for (const auto& entry : map) {
        write_length_prefixed_string(out, entry.first);
        write_varint(out, static_cast<uint64_t>(locations[i++]));
    }
}

// Reads the entries `write_map_locations` wrote into `map`; stops where the input ends (the
// caller checks the stream).
template <class T, class Map>
void read_map_objects(VtzStream& stream, Map& map, const char* label, ErrorHandler& error) {
    const uint64_t count = read_count(stream, 2);
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
        std::string name = read_length_prefixed_string(stream);
        const uint64_t location = read_varint(stream);
        if (stream.io->fail()) break;
        map[name] = read_object<T>(stream, location, false, label, error);
    }
}

// Appends each entry of the map to a JSON list as [name, object or null].
template <class T, class Map>
void map_objects_to_json(nlohmann::json& list, Store& store, const Map& map,
                         ErrorHandler& error) {
    for (const auto& [name, object] : map) {
        nlohmann::json value = nullptr;
        if (object) T::to_json(value, store, object, error);
        list.push_back({name, std::move(value)});
    }
}

}  // namespace ostra::detail
