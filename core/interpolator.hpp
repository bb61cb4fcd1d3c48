#pragma once

#include <Eigen/Core>
#include <complex>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_type.hpp"

namespace ostra {

struct DeepCopyMemo;
struct ErrorHandler;
class Store;
class VtzStream;

// How values are interpolated between samples ("linear", "barycentric", "cubicspline", "pchip",
// "akima", "makima").
enum class InterpolationMethod : int32_t { Linear, Barycentric, CubicSpline, Pchip, Akima, Makima };
// Which parts of the complex values are interpolated ("real_imag", "mag_phase").
enum class InterpolationCoords : int32_t { RealImag, MagPhase };
// Behaviour outside the samples ("extrapolate", "constant").
enum class InterpolationExtrapolation : int32_t { Extrapolate, Constant };

// Names of the settings; the empty string for a value outside its table.
std::string_view interpolation_method_name(InterpolationMethod method);
std::string_view interpolation_coords_name(InterpolationCoords coords);
std::string_view interpolation_extrapolation_name(InterpolationExtrapolation extrapolation);
// Exact, case-sensitive lookups; a name that matches nothing gives the table's first value.
InterpolationMethod interpolation_method_from_name(std::string_view name);
InterpolationCoords interpolation_coords_from_name(std::string_view name);
InterpolationExtrapolation interpolation_extrapolation_from_name(std::string_view name);

// One value series: a complex value per sample; `is_real` when given as real numbers.
struct InterpolatorSeries {
    std::vector<std::complex<double>> values;
    bool is_real = false;

    friend bool operator==(const InterpolatorSeries&, const InterpolatorSeries&) = default;
};

// A sampled complex-valued function of one or more real parameters (type tag 32). The core
// stores, copies, compares, prints and persists it; the binding interpolates it.
class Interpolator : public BaseType {
  public:
    // D rows (parameters) by S columns (samples), column-major: column i holds sample i.
    Eigen::MatrixXd x;
    // Series of S values each.
    std::vector<InterpolatorSeries> y;
    // Empty or exactly D names.
    std::vector<std::string> parameter_names;
    InterpolationMethod method = InterpolationMethod::Linear;
    InterpolationCoords coords = InterpolationCoords::RealImag;
    InterpolationExtrapolation extrapolation = InterpolationExtrapolation::Extrapolate;
    // The Interpolator stands for a single series (the text form shows it alone).
    bool scalar_value = false;

    Interpolator() : BaseType(TypeTag::Interpolator) {}
    Interpolator(const Interpolator& other);
    ~Interpolator() override;

    std::size_t dimension() const { return static_cast<std::size_t>(x.rows()); }
    std::size_t sample_count() const { return static_cast<std::size_t>(x.cols()); }

    std::string to_string(bool repr) const override;

    // Equal settings, x shape and values, series (is_real, length, values) and names; doubles
    // compared with == (so NaN never equals).
    friend bool operator==(const Interpolator& a, const Interpolator& b);

    // Object-store record (version 2).
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Interpolator>& interpolator,
                             ErrorHandler& error);
    // Reads record versions 0 to 2; null on a header mismatch or when the names do not match D.
    static std::shared_ptr<Interpolator> read_record(VtzStream& stream, ErrorHandler& error);

    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Interpolator>& interpolator, ErrorHandler& error);
    // The same without a handler (the JSON form reports nothing).
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Interpolator>& interpolator);
    // Null with the message recorded for another "type" or inconsistent sizes; throws the JSON
    // library's errors for missing keys and "Expected integer 0 or 1." for a bad "scalar_value".
    static std::shared_ptr<Interpolator> from_json(Store& store, const nlohmann::json& value,
                                                   ErrorHandler& error);
};

// An empty Interpolator: no samples, no series, linear, real_imag, extrapolate.
std::shared_ptr<Interpolator> make_interpolator();

// The copy of `source` within one deep-copy request (shared sources stay shared).
std::shared_ptr<Interpolator> deep_copy_interpolator(const Interpolator& source,
                                                     DeepCopyMemo& memo);

// "[a, b, c]" with the stream's current number format.
void format_real_list(std::ostream& out, const std::vector<double>& values);
// "[1+2j, 3-4j, 5j]": the real part (when not 0), the signed imaginary part and "j".
void format_complex_list(std::ostream& out, const std::vector<std::complex<double>>& values);

}  // namespace ostra
