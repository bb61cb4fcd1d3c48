#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/layer.hpp"
#include "core/type_tag.hpp"
#include "core/vector.hpp"

namespace ostra {

struct ErrorHandler;
class BaseType;
class Store;

namespace detail {

// [layer, datatype] as two unsigned numbers.
nlohmann::json layer_to_json(Layer layer);
Layer layer_from_json(const nlohmann::json& value);

nlohmann::json vector2i_to_json(const Vector2i& v);
Vector2i vector2i_from_json(const nlohmann::json& value);

// 0 or 1 as JSON integers only; anything else (JSON booleans included) throws
// std::runtime_error("Expected integer 0 or 1.").
bool bool_from_json(const nlohmann::json& value);

// A number, where null (what the JSON library writes for NaN and infinities) reads as NaN; other
// kinds throw the JSON library's type error.
double number_from_json(const nlohmann::json& value);
std::vector<double> numbers_from_json(const nlohmann::json& value);

// A number's low byte: booleans give 0 or 1, floating-point values are truncated first; other
// kinds throw the JSON library's type error.
uint8_t json_low_byte(const nlohmann::json& value);

// Reads "type" and, when it is not `expected`, records the type mismatch unless an error is
// held already; false then.
bool check_json_type(const nlohmann::json& value, TypeTag expected, ErrorHandler& error);
// The found tag's part of the mismatch message for a "type" value of any size.
std::string found_type_name(const nlohmann::json& type_value);

// Reads "properties" (required; null leaves the object without) into the object; false when
// the Properties reader failed.
bool read_json_properties(Store& store, const nlohmann::json& value, BaseType& object,
                          ErrorHandler& error);

// Points as [[x, y], ...].
nlohmann::json points_to_json(const std::vector<Vector2i>& points);
std::vector<Vector2i> points_from_json(const nlohmann::json& value);

}  // namespace detail
}  // namespace ostra
