/*
 * Tests Interpolator. x is a matrix with one row per parameter and one column per sample, and y is
 * a list of series, each holding one complex value per sample and a flag saying whether it is
 * real. The tests cover the short and repr text forms, the complex list format, copying and
 * equality, and memoized deep copies. They also cover the JSON writer and reader, including the
 * looser forms the reader accepts and the inconsistent data it refuses.
 */
#include "core/interpolator.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"

namespace {

using nlohmann::json;
using ostra::ErrorHandler;
using ostra::Interpolator;
using ostra::InterpolatorSeries;

ostra::Store& no_store() {
    alignas(std::max_align_t) static unsigned char unused[64];
    return *reinterpret_cast<ostra::Store*>(unused);
}

// Builds one parameter with samples at 0, 1 and 2, and one real series with values 1, 2 and 3,
// stored with zero imaginary parts.
std::shared_ptr<Interpolator> one_dimensional() {
    auto p = ostra::make_interpolator();
    p->x.resize(1, 3);
    p->x << 0, 1, 2;
    p->y.push_back(InterpolatorSeries{{{1, 0}, {2, 0}, {3, 0}}, true});
    return p;
}

// A noun is plural unless its count is 1, and the parameter count is shown only when it is above
// one.
TEST(InterpolatorTest, ShortForm) {
    EXPECT_EQ(one_dimensional()->to_string(false), "Interpolator for 1 value with 3 samples");
    Interpolator p;
    p.x.resize(2, 1);
    p.x << 1, 2;
    p.y.resize(2);
    for (auto& s : p.y) s.values.resize(1);
    EXPECT_EQ(p.to_string(false), "Interpolator for 2 values with 1 sample and 2 parameters");
}

// With one parameter, x prints as a flat list. y prints as a list of series unless scalar_value is
// set, in which case the single series prints bare. Real series drop their imaginary parts.
TEST(InterpolatorTest, ReprListsOneDimensionalSamplesFlat) {
    auto p = one_dimensional();
    EXPECT_EQ(p->to_string(true),
              "Interpolator(x=[0, 1, 2], y=[[1, 2, 3]], method=\"linear\", coords=\"real_imag\", "
              "extrapolation=\"extrapolate\", parameter_names=())");
    p->scalar_value = true;
    p->method = ostra::InterpolationMethod::Pchip;
    p->parameter_names = {"f"};
    EXPECT_EQ(p->to_string(true),
              "Interpolator(x=[0, 1, 2], y=[1, 2, 3], method=\"pchip\", coords=\"real_imag\", "
              "extrapolation=\"extrapolate\", parameter_names=(\"f\"))");
}

// The values are given row by row, so each column is one sample.
TEST(InterpolatorTest, ReprBracketsMultiDimensionalSamples) {
    Interpolator p;
    p.x.resize(2, 2);
    p.x << 1, 3, 2, 4;  // samples (1, 2) and (3, 4)
    p.y.push_back(InterpolatorSeries{{{1, 2}, {3, -4}}, false});
    p.coords = ostra::InterpolationCoords::MagPhase;
    p.extrapolation = ostra::InterpolationExtrapolation::Constant;
    EXPECT_EQ(p.to_string(true),
              "Interpolator(x=[[1, 2], [3, 4]], y=[[1+2j, 3-4j]], method=\"linear\", "
              "coords=\"mag_phase\", extrapolation=\"constant\", parameter_names=())");
}

// A zero real part is dropped and the imaginary part is written with j, so 0+0i becomes 0j and
// 0-2i becomes -2j.
TEST(InterpolatorTest, ComplexListForms) {
    std::ostringstream out;
    ostra::format_complex_list(out, {{1, 2}, {3, -4}, {0, 5}, {0, -2}, {0, 0}});
    EXPECT_EQ(out.str(), "[1+2j, 3-4j, 5j, -2j, 0j]");
}

// Equality checks the realness flag, the sample coordinates and the parameter names as well as the
// values.
TEST(InterpolatorTest, CopyAndEquality) {
    auto p = one_dimensional();
    Interpolator copy(*p);
    EXPECT_TRUE(copy == *p);
    copy.y[0].is_real = false;
    EXPECT_FALSE(copy == *p);
    Interpolator other(*p);
    other.x(0, 2) = 2.5;
    EXPECT_FALSE(other == *p);
    Interpolator named(*p);
    named.parameter_names = {"f"};
    EXPECT_FALSE(named == *p);
}

// Two deep copies made through one memo return the same new object. A fresh memo makes a separate
// copy.
TEST(InterpolatorTest, DeepCopyKeepsSharingWithinOneMemo) {
    auto p = one_dimensional();
    ostra::DeepCopyMemo memo;
    auto a = ostra::deep_copy_interpolator(*p, memo);
    auto b = ostra::deep_copy_interpolator(*p, memo);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.get(), p.get());
    ostra::DeepCopyMemo other;
    EXPECT_NE(ostra::deep_copy_interpolator(*p, other), a);
}

// The JSON writes x as one list per sample, each complex value as a [real, imag] pair, and
// scalar_value as the number 0.
TEST(InterpolatorTest, JsonRoundTrip) {
    auto p = one_dimensional();
    p->y.push_back(InterpolatorSeries{{{1, 2}, {3, -4}, {0, 1}}, false});
    p->method = ostra::InterpolationMethod::Makima;
    json j;
    ErrorHandler error;
    Interpolator::to_json(j, no_store(), p, error);
    EXPECT_EQ(j["x"], json::parse("[[0.0], [1.0], [2.0]]"));
    EXPECT_EQ(j["y"][1][1], json::parse("[3.0, -4.0]"));
    EXPECT_EQ(j["scalar_value"], 0);
    auto read = Interpolator::from_json(no_store(), j, error);
    ASSERT_TRUE(read);
    EXPECT_EQ(error.level, 0);
    EXPECT_TRUE(*read == *p);
}

// A complete document with empty data, which the reader tests change one key at a time.
json minimal() {
    return json{{"type", 32},
                {"type_version", "0.0"},
                {"scalar_value", 0},
                {"method", "linear"},
                {"coords", "real_imag"},
                {"extrapolation", "extrapolate"},
                {"parameter_names", json::array()},
                {"x", json::array()},
                {"y", json::array()},
                {"properties", nullptr}};
}

// The reader accepts a flat x list as one-parameter samples. A series of plain numbers is read as
// real, while a series of pairs is not. The method "spline" is read as Linear.
TEST(InterpolatorTest, JsonReaderAcceptsLooseForms) {
    json j = minimal();
    j["x"] = {1, 2, 3};
    j["y"] = json::parse("[[1, 2, 3], [[1, 0], [2, 0], [3, 0]]]");
    j["method"] = "spline";
    ErrorHandler error;
    auto p = Interpolator::from_json(no_store(), j, error);
    ASSERT_TRUE(p) << error.message;
    EXPECT_EQ(p->dimension(), 1u);
    EXPECT_EQ(p->sample_count(), 3u);
    EXPECT_EQ(p->method, ostra::InterpolationMethod::Linear);
    EXPECT_TRUE(p->y[0].is_real);
    EXPECT_FALSE(p->y[1].is_real);
}

TEST(InterpolatorTest, JsonReaderRefusesInconsistentData) {
    struct Case {
        const char* key;
        json value;
        const char* message;
    };
    // Each case starts from three one-parameter samples. A y series of two values does not match
    // three samples, and two parameter names do not match one parameter.
    const std::vector<Case> cases = {
        {"type", 13, "Expected type 'Interpolator', found 'Circle'."},
        {"x", json::parse("[[], [1]]"), "Invalid 'Interpolator' dimension."},
        {"x", json::parse("[[1, 2], [1]]"),
         "All 'Interpolator' samples must have the same dimension."},
        {"y", json::parse("[[1, 2]]"),
         "Size of 'Interpolator' values must match the number of samples."},
        {"parameter_names", json::parse("[\"a\", \"b\"]"),
         "parameter_names size must match the number of parameters in x."},
    };
    for (const auto& c : cases) {
        json j = minimal();
        j["x"] = {1, 2, 3};
        j[c.key] = c.value;
        ErrorHandler error;
        EXPECT_FALSE(Interpolator::from_json(no_store(), j, error)) << c.message;
        EXPECT_EQ(error.message, c.message);
    }
    // With scalar_value set to true, the reader throws runtime_error instead of reporting through
    // the handler.
    json j = minimal();
    j["scalar_value"] = true;
    ErrorHandler error;
    EXPECT_THROW(Interpolator::from_json(no_store(), j, error), std::runtime_error);
}

}  // namespace
