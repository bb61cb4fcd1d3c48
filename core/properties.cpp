/*
 * Renders property lists as text and converts them to and from JSON. Each entry maps a name to a
 * list of values, and a value is an integer, a double, a byte string or an array of those scalars;
 * every visitor below handles these alternatives through Overloaded. In JSON, each value carries a
 * "variant" tag beside its "value", and the readers dispatch on that tag.
 */
#include "core/properties.hpp"

#include <iomanip>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "core/error_handler.hpp"

namespace ostra {

namespace {

// Merges several lambdas into one visitor for std::visit, one lambda per alternative; the
// deduction guide below lets Overloaded{...} be written without template arguments.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Formats through a fresh stream, so the flags and precision of `out` do not apply: doubles get
// six significant digits, e.g. 0.1234567 prints as 0.123457 and 1e20 as 1e+20.
void write_double_text(std::ostream& out, double value) {
    std::ostringstream s;
    s << value;
    out << s.str();
}

void write_scalar_text(std::ostream& out, const PropertyScalar& scalar) {
    std::visit(
        Overloaded{[&](int64_t v) { out << v; }, [&](double v) { write_double_text(out, v); },
                   [&](const std::string& v) {
                       out << "b\"";
                       repr_escape(v, out);
                       out << '"';
                   }},
        scalar);
}

// Works like write_scalar_text and adds arrays, written as [a, b]; an empty array prints as [].
void write_value_text(std::ostream& out, const PropertyValue& value) {
    std::visit(
        Overloaded{[&](int64_t v) { out << v; }, [&](double v) { write_double_text(out, v); },
                   [&](const std::string& v) {
                       out << "b\"";
                       repr_escape(v, out);
                       out << '"';
                   },
                   [&](const std::vector<PropertyScalar>& v) {
                       out << '[';
                       for (std::size_t i = 0; i < v.size(); ++i) {
                           if (i > 0) out << ", ";
                           write_scalar_text(out, v[i]);
                       }
                       out << ']';
                   }},
        value);
}

}  // namespace

// The copy also keeps the source's max load factor.
Properties::Properties(const Properties& other)
    : BaseType(TypeTag::Properties), entries(other.entries) {
    entries.max_load_factor(other.entries.max_load_factor());
}

Properties::~Properties() = default;

// Without repr, only a count is given: "Properties with 1 value", "Properties with 3 values". With
// repr, each entry becomes "name": value inside **{...}, in the map's iteration order. A one-value
// list is written as that value and any other list in brackets, so a name "a" with the list [5]
// gives Properties(**{"a": 5}), and no entries give Properties().
std::string Properties::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Properties with " << entries.size() << (entries.size() == 1 ? " value" : " values");
        return out.str();
    }
    out << "Properties(";
    bool first = true;
    for (const auto& [name, list] : entries) {
        out << (first ? "**{\"" : ", \"");
        first = false;
        repr_escape(name, out);
        out << "\": ";
        if (list.size() == 1) {
            write_value_text(out, list.front());
        } else {
            out << '[';
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i > 0) out << ", ";
                write_value_text(out, list[i]);
            }
            out << ']';
        }
    }
    // The brace opens with the first entry, so it closes only when one was written.
    if (!first) out << '}';
    out << ')';
    return out.str();
}

// Sizes must agree, and every name of `a` must be found in `b` with an equal list; with equal
// counts, this also covers every entry of `b`.
bool operator==(const Properties& a, const Properties& b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (const auto& [name, list] : a.entries) {
        auto found = b.entries.find(name);
        if (found == b.entries.end() || !(found->second == list)) return false;
    }
    return true;
}

std::shared_ptr<Properties> make_properties_copy(const Properties& source) {
    return std::make_shared<Properties>(source);
}

// Creates the Properties on first use, then appends under gds_property_name one array value of two
// scalars, the attribute as int64 and then the text; earlier values under that name are kept.
void add_gds_property(BaseType& object, uint64_t attribute, std::string text) {
    if (!object.properties) object.properties = std::make_shared<Properties>();
    object.properties->entries[gds_property_name].emplace_back(std::vector<PropertyScalar>{
        PropertyScalar(static_cast<int64_t>(attribute)), PropertyScalar(std::move(text))});
}

// Escapes `"` and `\` with a backslash and keeps printable ASCII from 0x20 to 0x7E; every other
// byte becomes \x with two lowercase hex digits, e.g. a newline as \x0a and 0xFF as \xff. Bytes
// are handled one by one, never as UTF-8.
void repr_escape(const std::string& bytes, std::ostream& out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"') {
            out << "\\\"";
        } else if (c == '\\') {
            out << "\\\\";
        } else if (b >= 0x20 && b <= 0x7E) {
            out << c;
        } else {
            out << "\\x" << digits[b >> 4] << digits[b & 0x0F];
        }
    }
}

std::string property_value_text(const PropertyValue& value) {
    std::ostringstream out;
    write_value_text(out, value);
    return out.str();
}

std::string property_scalar_text(const PropertyScalar& scalar) {
    std::ostringstream out;
    write_scalar_text(out, scalar);
    return out.str();
}

// Each value becomes {"variant": ..., "value": ...} with variant "int64", "double" or "string";
// the value form adds "array", whose value is a list of such scalar objects.
nlohmann::json property_scalar_to_json(const PropertyScalar& scalar) {
    return std::visit(
        Overloaded{[](int64_t v) { return nlohmann::json{{"variant", "int64"}, {"value", v}}; },
                   [](double v) { return nlohmann::json{{"variant", "double"}, {"value", v}}; },
                   [](const std::string& v) {
                       return nlohmann::json{{"variant", "string"}, {"value", v}};
                   }},
        scalar);
}

nlohmann::json property_value_to_json(const PropertyValue& value) {
    return std::visit(
        Overloaded{[](int64_t v) { return nlohmann::json{{"variant", "int64"}, {"value", v}}; },
                   [](double v) { return nlohmann::json{{"variant", "double"}, {"value", v}}; },
                   [](const std::string& v) {
                       return nlohmann::json{{"variant", "string"}, {"value", v}};
                   },
                   [](const std::vector<PropertyScalar>& v) {
                       nlohmann::json array = nlohmann::json::array();
                       for (const PropertyScalar& s : v)
                           array.push_back(property_scalar_to_json(s));
                       return nlohmann::json{{"variant", "array"}, {"value", std::move(array)}};
                   }},
        value);
}

// An unknown variant reads as the integer 0 rather than failing, while a missing key or a value of
// the wrong JSON type makes nlohmann throw.
PropertyScalar property_scalar_from_json(const nlohmann::json& value) {
    const std::string variant = value.at("variant").get<std::string>();
    if (variant == "double") return value.at("value").get<double>();
    if (variant == "string") return value.at("value").get<std::string>();
    if (variant == "int64") return value.at("value").get<int64_t>();
    return int64_t{0};
}

PropertyValue property_value_from_json(const nlohmann::json& value) {
    const std::string variant = value.at("variant").get<std::string>();
    if (variant == "double") return value.at("value").get<double>();
    if (variant == "string") return value.at("value").get<std::string>();
    if (variant == "int64") return value.at("value").get<int64_t>();
    // Elements are read as scalars, so an element tagged "array" becomes 0.
    if (variant == "array") {
        std::vector<PropertyScalar> array;
        for (const nlohmann::json& element : value.at("value"))
            array.push_back(property_scalar_from_json(element));
        return array;
    }
    return int64_t{0};
}

// A null pointer still yields a record, with an empty data array; properties_to_json writes JSON
// null instead.
void Properties::to_json(nlohmann::json& out, Store&,
                         const std::shared_ptr<Properties>& properties) {
    nlohmann::json data = nlohmann::json::array();
    if (properties) {
        for (const auto& [name, list] : properties->entries) {
            nlohmann::json values = nlohmann::json::array();
            for (const PropertyValue& v : list) values.push_back(property_value_to_json(v));
            data.push_back(nlohmann::json{{"name", name}, {"values", std::move(values)}});
        }
    }
    out = nlohmann::json{{"type", static_cast<int>(TypeTag::Properties)},
                         {"type_version", "0.0"},
                         {"data", std::move(data)}};
}

void properties_to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Properties>& properties) {
    if (properties)
        Properties::to_json(out, store, properties);
    else
        out = nullptr;
}

std::shared_ptr<Properties> Properties::from_json(Store&, const nlohmann::json& value,
                                                  ErrorHandler& error) {
    // The type number is read as uint8_t; on a mismatch, an error is reported and null is returned
    // without reading "data".
    const auto tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Properties)) {
        error.set_error(type_mismatch_message(TypeTag::Properties, tag));
        return nullptr;
    }
    auto result = std::make_shared<Properties>();
    for (const nlohmann::json& element : value.at("data")) {
        std::string name = element.at("name").get<std::string>();
        PropertyList list;
        for (const nlohmann::json& v : element.at("values"))
            list.push_back(property_value_from_json(v));
        result->entries.emplace(std::move(name), std::move(list));
    }
    return result;
}

}  // namespace ostra
