/*
 * Gives the Interpolator its text forms, equality, deep copy and JSON form, plus name tables for
 * its three enums. x is a matrix with one row per parameter and one column per sample, and each y
 * series holds one real or complex value per sample. to_json writes x as a list of samples and
 * each series as numbers or [real, imag] pairs. from_json reads that layout back, also accepting a
 * single value or object in place of a list, and checks every sample and series against the counts
 * taken from x.
 */
#include "core/interpolator.hpp"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"

namespace ostra {

namespace {

// Each name's index is the enum's numeric value.
constexpr std::array<std::string_view, 6> method_names = {"linear", "barycentric", "cubicspline",
                                                          "pchip",  "akima",       "makima"};
constexpr std::array<std::string_view, 2> coords_names = {"real_imag", "mag_phase"};
constexpr std::array<std::string_view, 2> extrapolation_names = {"extrapolate", "constant"};

// A value outside the table gives an empty view, which to_string prints as an empty string.
template <std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, int32_t value) {
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : std::string_view();
}

// An unknown name gives 0, the first name's value, so an unrecognised method reads as "linear".
template <std::size_t N>
int32_t value_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<int32_t>(i);
    return 0;
}

// Name for the written forms: a value outside the table writes the table's first name.
template <std::size_t N>
std::string_view stored_name_of(const std::array<std::string_view, N>& names, int32_t value) {
    std::string_view name = name_of(names, value);
    return name.empty() ? names[0] : name;
}

// A real series prints only the real parts, as a plain list of numbers.
void format_value_series(std::ostream& out, const InterpolatorSeries& series) {
    if (series.is_real) {
        std::vector<double> real;
        real.reserve(series.values.size());
        for (const auto& v : series.values) real.push_back(v.real());
        format_real_list(out, real);
    } else {
        format_complex_list(out, series.values);
    }
}

// Returns the word with a leading space: plural(1, "value") is " value", plural(3, "sample") is "
// samples".
std::string plural(std::size_t n, const char* word) {
    return std::string(" ") + word + (n == 1 ? "" : "s");
}

// Number of elements of a JSON value as the reader counts samples: an array's length, an
// object's size, 1 for a single value, 0 for null.
std::size_t element_count(const nlohmann::json& value) {
    if (value.is_null()) return 0;
    if (value.is_array() || value.is_object()) return value.size();
    return 1;
}

// A JSON number as a double; another kind throws the JSON library's type error.
double json_number(const nlohmann::json& value) { return value.get<double>(); }

// The JSON integers 0 and 1 as a flag; anything else (booleans and floating-point numbers
// included) is refused.
bool flag_from_json(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Unsigned and signed integers are checked apart, since the JSON library keeps them as
        // distinct number kinds.
        if (value.is_number_unsigned()) {
            const auto v = value.get<uint64_t>();
            if (v <= 1) return v == 1;
        } else {
            const auto v = value.get<int64_t>();
            if (v == 0 || v == 1) return v == 1;
        }
    }
    throw std::runtime_error("Expected integer 0 or 1.");
}

}  // namespace

std::string_view interpolation_method_name(InterpolationMethod m) {
    return name_of(method_names, static_cast<int32_t>(m));
}
std::string_view interpolation_coords_name(InterpolationCoords c) {
    return name_of(coords_names, static_cast<int32_t>(c));
}
std::string_view interpolation_extrapolation_name(InterpolationExtrapolation e) {
    return name_of(extrapolation_names, static_cast<int32_t>(e));
}
// The from_name functions never fail; an unknown name maps to the first enum value.
InterpolationMethod interpolation_method_from_name(std::string_view name) {
    return static_cast<InterpolationMethod>(value_of(method_names, name));
}
InterpolationCoords interpolation_coords_from_name(std::string_view name) {
    return static_cast<InterpolationCoords>(value_of(coords_names, name));
}
InterpolationExtrapolation interpolation_extrapolation_from_name(std::string_view name) {
    return static_cast<InterpolationExtrapolation>(value_of(extrapolation_names, name));
}

Interpolator::Interpolator(const Interpolator& other)
    : BaseType(other),
      x(other.x),
      y(other.y),
      parameter_names(other.parameter_names),
      method(other.method),
      coords(other.coords),
      extrapolation(other.extrapolation),
      scalar_value(other.scalar_value) {}

Interpolator::~Interpolator() = default;

std::shared_ptr<Interpolator> make_interpolator() { return std::make_shared<Interpolator>(); }

// The memo is keyed by the source's address, so copying the same source twice in one pass returns
// one shared copy. The copy is registered before copy_properties so that any lookup of this source
// during that step finds it.
std::shared_ptr<Interpolator> deep_copy_interpolator(const Interpolator& source,
                                                     DeepCopyMemo& memo) {
    auto found = memo.interpolators.find(&source);
    if (found != memo.interpolators.end()) return found->second;
    auto copy = std::make_shared<Interpolator>(source);
    memo.interpolators.emplace(&source, copy);
    copy->copy_properties(source);
    return copy;
}

void format_real_list(std::ostream& out, const std::vector<double>& values) {
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out << ", ";
        out << values[i];
    }
    out << ']';
}

// Prints a complex value as "1-2j"; a zero real part prints only the imaginary part, so (0, 3) is
// "3j" and (0, 0) is "0j", while a NaN real part is always written.
void format_complex_list(std::ostream& out, const std::vector<std::complex<double>>& values) {
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out << ", ";
        const double re = values[i].real(), im = values[i].imag();
        if (re != 0 || std::isnan(re)) {
            out << re << (im >= 0 ? "+" : "-") << std::fabs(im) << 'j';
        } else {
            out << im << 'j';
        }
    }
    out << ']';
}

// Without repr it gives a summary such as "Interpolator for 1 value with 3 samples", adding a
// parameter count when there is more than one. With repr, x prints one number per sample when
// there is one parameter, otherwise one list per sample.
std::string Interpolator::to_string(bool repr) const {
    std::ostringstream out;
    const std::size_t d = dimension(), s = sample_count();
    if (!repr) {
        out << "Interpolator for " << y.size() << plural(y.size(), "value") << " with " << s
            << plural(s, "sample");
        if (d > 1) out << " and " << d << " parameters";
        return out.str();
    }
    out << "Interpolator(x=[";
    for (std::size_t i = 0; i < s; ++i) {
        if (i > 0) out << ", ";
        if (d == 1) {
            out << x(0, static_cast<Eigen::Index>(i));
        } else {
            out << '[';
            for (std::size_t k = 0; k < d; ++k) {
                if (k > 0) out << ", ";
                out << x(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(i));
            }
            out << ']';
        }
    }
    out << "], y=";
    // A scalar Interpolator prints its first series on its own, not inside an outer list.
    if (scalar_value) {
        // A scalar Interpolator without any series prints as an empty list.
        if (y.empty())
            out << "[]";
        else
            format_value_series(out, y.front());
    } else {
        out << '[';
        for (std::size_t i = 0; i < y.size(); ++i) {
            if (i > 0) out << ", ";
            format_value_series(out, y[i]);
        }
        out << ']';
    }
    out << ", method=\"" << interpolation_method_name(method) << "\", coords=\""
        << interpolation_coords_name(coords) << "\", extrapolation=\""
        << interpolation_extrapolation_name(extrapolation) << "\", parameter_names=(";
    for (std::size_t i = 0; i < parameter_names.size(); ++i) {
        if (i > 0) out << ", ";
        out << '"' << parameter_names[i] << '"';
    }
    out << "))";
    return out.str();
}

// x is compared element by element with ==, so a NaN makes two different objects unequal, while an
// object always equals itself through the address check. properties take no part.
bool operator==(const Interpolator& a, const Interpolator& b) {
    if (&a == &b) return true;
    if (a.scalar_value != b.scalar_value || a.method != b.method || a.coords != b.coords ||
        a.extrapolation != b.extrapolation || a.x.rows() != b.x.rows() || a.x.cols() != b.x.cols())
        return false;
    for (Eigen::Index i = 0; i < a.x.size(); ++i)
        if (!(a.x.data()[i] == b.x.data()[i])) return false;
    if (a.y != b.y) return false;
    return a.parameter_names == b.parameter_names;
}

// Column i of x becomes the i-th sample list: two parameters and three samples give [[x00, x10],
// [x01, x11], [x02, x12]]. Enums are written through stored_name_of, and scalar_value as 1 or 0,
// the only values flag_from_json accepts.
void Interpolator::to_json(nlohmann::json& out, Store& store,
                           const std::shared_ptr<Interpolator>& interpolator, ErrorHandler&) {
    const Interpolator& p = *interpolator;
    nlohmann::json x = nlohmann::json::array();
    for (Eigen::Index i = 0; i < p.x.cols(); ++i) {
        nlohmann::json sample = nlohmann::json::array();
        for (Eigen::Index k = 0; k < p.x.rows(); ++k) sample.push_back(p.x(k, i));
        x.push_back(std::move(sample));
    }
    nlohmann::json y = nlohmann::json::array();
    for (const InterpolatorSeries& series : p.y) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& v : series.values) {
            if (series.is_real)
                values.push_back(v.real());
            else
                values.push_back(nlohmann::json::array({v.real(), v.imag()}));
        }
        y.push_back(std::move(values));
    }
    nlohmann::json result = {
        {"type", static_cast<int>(TypeTag::Interpolator)},
        {"type_version", "0.0"},
        {"scalar_value", p.scalar_value ? 1 : 0},
        {"method", stored_name_of(method_names, static_cast<int32_t>(p.method))},
        {"coords", stored_name_of(coords_names, static_cast<int32_t>(p.coords))},
        {"extrapolation",
         stored_name_of(extrapolation_names, static_cast<int32_t>(p.extrapolation))},
        {"parameter_names", p.parameter_names},
        {"x", std::move(x)},
        {"y", std::move(y)},
    };
    properties_to_json(result["properties"], store, p.properties);
    out = std::move(result);
}

// Missing keys make at() throw, and wrong value kinds throw from the JSON library; the checks
// below report only shape mismatches through error.
std::shared_ptr<Interpolator> Interpolator::from_json(Store& store, const nlohmann::json& value,
                                                      ErrorHandler& error) {
    const auto tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Interpolator)) {
        error.set_error(type_mismatch_message(TypeTag::Interpolator, tag));
        return nullptr;
    }
    auto result = make_interpolator();
    result->scalar_value = flag_from_json(value.at("scalar_value"));
    auto name_text = [](const nlohmann::json& v) {
        return v.is_string() ? v.get<std::string>() : std::string();
    };
    result->method = interpolation_method_from_name(name_text(value.at("method")));
    result->coords = interpolation_coords_from_name(name_text(value.at("coords")));
    result->extrapolation =
        interpolation_extrapolation_from_name(name_text(value.at("extrapolation")));

    const nlohmann::json& x = value.at("x");
    // The sample count comes from x, and the parameter count from its first sample. x = 5 gives
    // one sample of one parameter; x = [[1,2],[3,4],[5,6]] gives three samples of two.
    const std::size_t s = element_count(x);
    std::size_t d = 0;
    if (s > 0) {
        const nlohmann::json& first = x.is_array() || x.is_object() ? *x.begin() : x;
        d = element_count(first);
        if (d == 0) {
            error.set_error("Invalid 'Interpolator' dimension.");
            return nullptr;
        }
    }
    result->x.resize(static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(s));
    std::size_t i = 0;
    // i is shared with the loop below and advances once per accepted sample, picking the column to
    // fill.
    auto read_sample = [&](const nlohmann::json& sample) {
        if (element_count(sample) != d) return false;
        if (sample.is_array() || sample.is_object()) {
            std::size_t k = 0;
            for (const nlohmann::json& c : sample)
                result->x(static_cast<Eigen::Index>(k++), static_cast<Eigen::Index>(i)) =
                    json_number(c);
        } else {
            result->x(0, static_cast<Eigen::Index>(i)) = json_number(sample);
        }
        ++i;
        return true;
    };
    if (x.is_array() || x.is_object()) {
        for (const nlohmann::json& sample : x) {
            if (!read_sample(sample)) {
                error.set_error("All 'Interpolator' samples must have the same dimension.");
                return nullptr;
            }
        }
    } else if (s == 1) {
        read_sample(x);
    }

    // Every series must have one element per sample.
    for (const nlohmann::json& series : value.at("y")) {
        if (element_count(series) != s) {
            error.set_error("Size of 'Interpolator' values must match the number of samples.");
            return nullptr;
        }
        InterpolatorSeries read;
        const bool has_elements = s > 0 && (series.is_array() || series.is_object());
        // Only the first element decides the kind: a number makes the series real, anything else
        // makes every element be read as a [real, imag] pair. With no samples the series is
        // complex and empty.
        read.is_real = has_elements ? series.begin()->is_number() : (s > 0 && series.is_number());
        if (series.is_array() || series.is_object()) {
            for (const nlohmann::json& v : series) {
                if (read.is_real)
                    read.values.emplace_back(json_number(v), 0.0);
                else
                    read.values.emplace_back(v.at(0).get<double>(), v.at(1).get<double>());
            }
        } else if (s == 1) {
            if (read.is_real)
                read.values.emplace_back(json_number(series), 0.0);
            else
                read.values.emplace_back(series.at(0).get<double>(), series.at(1).get<double>());
        }
        result->y.push_back(std::move(read));
    }

    result->parameter_names = value.at("parameter_names").get<std::vector<std::string>>();
    // parameter_names may be empty; otherwise it needs one name per parameter.
    if (!result->parameter_names.empty() && result->parameter_names.size() != d) {
        error.set_error("parameter_names size must match the number of parameters in x.");
        return nullptr;
    }
    const nlohmann::json& properties = value.at("properties");
    // A null properties value leaves the defaults.
    if (!properties.is_null()) result->properties = Properties::from_json(store, properties, error);
    return result;
}

// Overload for callers without an error handler; anything reported goes to a local handler and is
// dropped.
void Interpolator::to_json(nlohmann::json& out, Store& store,
                           const std::shared_ptr<Interpolator>& interpolator) {
    ErrorHandler unused;
    to_json(out, store, interpolator, unused);
}

}  // namespace ostra
