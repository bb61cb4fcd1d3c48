#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/base_type.hpp"

namespace ostra {

struct ErrorHandler;
class Store;
class VtzStream;

// One element of a property array: integer, double or byte string (arrays do not nest).
using PropertyScalar = std::variant<int64_t, double, std::string>;
// One property value; a default-constructed value is the integer 0.
using PropertyValue = std::variant<int64_t, double, std::string, std::vector<PropertyScalar>>;
using PropertyList = std::vector<PropertyValue>;

// Name under which GDSII properties are kept: one array [attribute, text] per property.
inline constexpr const char* gds_property_name = "S_GDS_PROPERTY";

// Named values attached to any core object (type tag 2): a hash map from name (byte string) to a
// list of values, with no defined order.
class Properties : public BaseType {
  public:
    std::unordered_map<std::string, PropertyList> entries;

    Properties() : BaseType(TypeTag::Properties) {}
    // Copies the entries and their load factor; a new object without properties, owner or identity.
    Properties(const Properties& other);
    ~Properties() override;

    // "Properties with N value(s)" or, for repr, "Properties(**{"name": value, ...})".
    std::string to_string(bool repr) const override;

    // Same names, and for each name an equal list (same alternatives with equal content).
    friend bool operator==(const Properties& a, const Properties& b);

    // Object-store record (version 1) after the header the store writes for tag 2.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Properties>& properties, ErrorHandler& error);
    // Null when the header check fails (error recorded) or when the record holds no names.
    static std::shared_ptr<Properties> read_record(VtzStream& stream, ErrorHandler& error);

    // JSON form {"type": 2, "type_version": "0.0", "data": [{"name", "values"}, ...]}.
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Properties>& properties);
    // Null (error recorded) for another "type"; missing keys or wrong kinds throw the JSON
    // library's exceptions. An empty "data" gives an empty Properties.
    static std::shared_ptr<Properties> from_json(Store& store, const nlohmann::json& value,
                                                 ErrorHandler& error);
};

// A new Properties holding a copy of the source's entries (and load factor).
std::shared_ptr<Properties> make_properties_copy(const Properties& source);

// The JSON form of an object's Properties, JSON null when it has none. Every type's JSON writer
// stores this under "properties".
void properties_to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Properties>& properties);

// Appends a GDSII property [attribute, text] under "S_GDS_PROPERTY", creating the Properties
// object when absent; earlier properties with the same attribute stay.
void add_gds_property(BaseType& object, uint64_t attribute, std::string text);

// Writes bytes escaped for a double-quoted repr string: \" \\ and \xNN for bytes outside 0x20-0x7E.
void repr_escape(const std::string& bytes, std::ostream& out);

// Text of one value as the repr form prints it (b"..." for byte strings, [...] for arrays).
std::string property_value_text(const PropertyValue& value);
std::string property_scalar_text(const PropertyScalar& scalar);

// Record forms of one value and one scalar: a code byte (1 integer, 2 double, 3 string, 4 array)
// and the payload. Unknown codes read as the integer 0 and consume nothing more.
void write_property_value(std::ostream& out, const PropertyValue& value);
void write_property_scalar(std::ostream& out, const PropertyScalar& scalar);
PropertyValue read_property_value(VtzStream& stream);
PropertyScalar read_property_scalar(VtzStream& stream);

// JSON forms {"variant": "int64" | "double" | "string" | "array", "value": ...}; unknown variants
// read as the integer 0.
nlohmann::json property_value_to_json(const PropertyValue& value);
nlohmann::json property_scalar_to_json(const PropertyScalar& scalar);
PropertyValue property_value_from_json(const nlohmann::json& value);
PropertyScalar property_scalar_from_json(const nlohmann::json& value);

}  // namespace ostra
