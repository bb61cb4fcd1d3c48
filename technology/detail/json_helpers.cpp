/*
 * Converts small value types between JSON and their in-memory forms, and checks the type tag and
 * the properties of a stored object. Wrong shapes mostly surface as exceptions from the JSON
 * library, or as std::runtime_error, and callers catch them. Only check_json_type and
 * read_json_properties also report through an ErrorHandler.
 */
#include "technology/detail/json_helpers.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/error_handler.hpp"
#include "core/properties.hpp"

namespace ostra::detail {

nlohmann::json layer_to_json(Layer layer) { return nlohmann::json::array({layer.layer, layer.datatype}); }

Layer layer_from_json(const nlohmann::json& value) {
    // at throws out_of_range when the array has fewer than two elements; any extra elements are
    // ignored.
    return Layer{value.at(0).get<uint32_t>(), value.at(1).get<uint32_t>()};
}

nlohmann::json vector2i_to_json(const Vector2i& v) { return nlohmann::json::array({v.x(), v.y()}); }

Vector2i vector2i_from_json(const nlohmann::json& value) {
    return Vector2i(value.at(0).get<int64_t>(), value.at(1).get<int64_t>());
}

double number_from_json(const nlohmann::json& value) {
    if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
    return value.get<double>();
}

std::vector<double> numbers_from_json(const nlohmann::json& value) {
    if (!value.is_array()) return value.get<std::vector<double>>();  // the library's type error
    std::vector<double> numbers;
    numbers.reserve(value.size());
    // Elements are converted one by one, so [1.5, null] reads as {1.5, NaN} instead of raising a
    // type error.
    for (const nlohmann::json& element : value) numbers.push_back(number_from_json(element));
    return numbers;
}

bool bool_from_json(const nlohmann::json& value) {
    // Unsigned and signed integers are each read through their own type. JSON true and false, and
    // floats such as 1.0, all fall through to the throw.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto v = value.get<uint64_t>();
            if (v == 0 || v == 1) return v == 1;
        } else {
            auto v = value.get<int64_t>();
            if (v == 0 || v == 1) return v == 1;
        }
    }
    throw std::runtime_error("Expected integer 0 or 1.");
}

uint8_t json_low_byte(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Integers wrap modulo 256: 257 gives 1, and −1 gives 255.
    if (value.is_number_unsigned()) return static_cast<uint8_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<uint8_t>(value.get<int64_t>());
    if (value.is_number_float()) {
        double d = std::trunc(value.get<double>());
        // Values beyond about ±9.2e18, and NaN, would not fit the int64_t conversion, so they give
        // 0. Example: −3.7 truncates to −3, whose low byte is 253.
        if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
        return static_cast<uint8_t>(static_cast<int64_t>(d));
    }
    return value.get<uint8_t>();  // throws the library's type error
}

std::string found_type_name(const nlohmann::json& type_value) {
    if (!type_value.is_number()) return "";
    double d = type_value.get<double>();
    // NaN fails both comparisons, and any number outside 0 to 255 gives an empty name.
    if (!(d >= 0 && d < 256)) return "";
    return std::string(type_name(static_cast<uint8_t>(d)));
}

bool check_json_type(const nlohmann::json& value, TypeTag expected, ErrorHandler& error) {
    const auto& type_value = value.at("type");
    // A "type" member that is missing or not a number throws; only an exact match returns true.
    int64_t found = type_value.get<int64_t>();
    if (found == static_cast<int64_t>(expected)) return true;
    error.set_error("Expected type '" + std::string(type_name(expected)) + "', found '" +
                    found_type_name(type_value) + "'.");
    return false;
}

bool read_json_properties(Store& store, const nlohmann::json& value, BaseType& object,
                          ErrorHandler& error) {
    const auto& p = value.at("properties");
    if (p.is_null()) return true;
    auto properties = Properties::from_json(store, p, error);
    // A null result means failure only when the handler holds error level. A lower-level message,
    // such as a warning, lets reading go on with no properties set.
    if (!properties) return error.level < ErrorHandler::error;
    object.properties = std::move(properties);
    return true;
}

nlohmann::json points_to_json(const std::vector<Vector2i>& points) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : points) out.push_back(vector2i_to_json(p));
    return out;
}

std::vector<Vector2i> points_from_json(const nlohmann::json& value) {
    std::vector<Vector2i> points;
    // get_ref throws when the value is not an array; each point must be an [x, y] pair.
    for (const auto& p : value.get_ref<const nlohmann::json::array_t&>()) points.push_back(vector2i_from_json(p));
    return points;
}

}  // namespace ostra::detail
