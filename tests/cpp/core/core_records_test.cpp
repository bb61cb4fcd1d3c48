// Round trips of the core types' object-store records through a memory vtz stream.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/vtz_format.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/expression.hpp"
#include "core/interpolator.hpp"
#include "core/medium.hpp"
#include "core/native.hpp"
#include "core/properties.hpp"
#include "core/random_variable.hpp"
#include "fake_objects.hpp"
#include "technology/technology.hpp"

namespace {

using namespace ostra::testing_fakes;
using ostra::ErrorHandler;
using ostra::VtzStream;

// Builds a binary string stream, open for both reading and writing, over a copy of the given
// bytes, for VtzStream to write into or read from.
std::shared_ptr<std::stringstream> memory(const std::string& bytes = {}) {
    return std::make_shared<std::stringstream>(bytes,
                                               std::ios::in | std::ios::out | std::ios::binary);
}

// Writes one object and reads it back from a fresh stream over the written bytes.
template <class T>
std::shared_ptr<T> round_trip(const std::shared_ptr<T>& object, ErrorHandler& error) {
    auto io = memory();
    int64_t location = 0;
    {
        VtzStream writer(io, VtzStream::write_mode, error);
        // write_object returns the location of the record, which must be positive for the read
        // below to find it.
        location = ostra::write_object(writer, object, true, error);
        writer.close(error);
    }
    EXPECT_GT(location, 0) << error.message;
    // The reader gets a new stream over a copy of the bytes, so it shares no state with the
    // writer.
    VtzStream reader(memory(io->str()), VtzStream::read_mode, error);
    return ostra::read_object<T>(reader, static_cast<uint64_t>(location), true, "Object", error);
}

TEST(PropertiesRecordTest, ValuesSurviveARoundTrip) {
    auto p = std::make_shared<ostra::Properties>();
    // Uses the largest value and one above the smallest, near both ends of the signed range.
    p->entries["i"] = {std::numeric_limits<int64_t>::max(),
                       std::numeric_limits<int64_t>::min() + 1};
    // Negative zero, infinity and a NaN built with a payload check that doubles keep their exact
    // bits.
    p->entries["d"] = {-0.0, std::numeric_limits<double>::infinity(), std::nan("0x5")};
    // The second string is built with an explicit length of 3, so its embedded null byte is kept.
    p->entries["s"] = {std::string(), std::string("a\0b", 3)};
    p->entries["a"] = {std::vector<ostra::PropertyScalar>{int64_t{1}, 2.5, std::string("x")}};
    // A name with no values must come back as an entry that is present but empty.
    p->entries["none"] = {};
    ErrorHandler error;
    auto read = round_trip(p, error);
    ASSERT_TRUE(read) << error.message;
    EXPECT_EQ(read->entries.size(), 5u);
    EXPECT_EQ(read->entries["i"], p->entries["i"]);
    EXPECT_EQ(read->entries["s"], p->entries["s"]);
    EXPECT_EQ(read->entries["a"], p->entries["a"]);
    EXPECT_TRUE(read->entries["none"].empty());
    const auto& d = read->entries["d"];
    ASSERT_EQ(d.size(), 3u);
    EXPECT_TRUE(std::signbit(std::get<double>(d[0])));
    EXPECT_EQ(std::get<double>(d[1]), std::numeric_limits<double>::infinity());
    // NaN never compares equal, so the two NaNs are compared byte for byte to show that the
    // payload survived.
    const double nan_in = std::get<double>(p->entries["d"][2]), nan_out = std::get<double>(d[2]);
    EXPECT_EQ(std::memcmp(&nan_in, &nan_out, sizeof(double)), 0);
}

TEST(PropertiesRecordTest, RecordWithoutNamesReadsAsNothing) {
    auto p = std::make_shared<ostra::Properties>();
    ErrorHandler error;
    // Properties with no entries read back as no object at all, and error level 0 shows this is
    // not treated as an error.
    EXPECT_FALSE(round_trip(p, error));
    EXPECT_EQ(error.level, 0);
}

TEST(ExpressionRecordTest, KeepsNamesTextsConstantsAndValues) {
    auto e = std::make_shared<ostra::Expression>(std::vector<std::string>{"x"});
    e->add_expression("y", "2*x");
    e->add_constant("k", 0.25);
    ostra::add_gds_property(*e, 1, "p");
    ErrorHandler error;
    // Compiling, then evaluating at x=3 before the write, leaves a compiled state and cached
    // values that the record must carry.
    e->compile(error);
    e->evaluate_scalar(3);
    auto read = round_trip(e, error);
    ASSERT_TRUE(read) << error.message;
    EXPECT_TRUE(*read == *e);
    EXPECT_TRUE(read->compiled);
    EXPECT_EQ(read->expression_values(), e->expression_values());
    ASSERT_TRUE(read->properties);
    EXPECT_TRUE(*read->properties == *e->properties);
    // The read expression evaluates again: at x=4, y=2*x gives 8, the first expression value.
    ASSERT_TRUE(read->evaluate_scalar(4));
    EXPECT_EQ(read->expression_values()[0], 8);
}

TEST(InterpolatorRecordTest, RoundTripGivesAnEqualInterpolator) {
    auto p = ostra::make_interpolator();
    p->x.resize(2, 2);
    // Eigen's comma initializer fills row by row, so x holds rows (1,2) and (3,4).
    p->x << 1, 2, 3, 4;
    // Each series is a list of complex samples plus a flag.
    p->y.push_back({{{1, 2}, {3, -4}}, false});
    p->y.push_back({{{5, 0}, {6, 0}}, true});
    p->parameter_names = {"a", "b"};
    p->method = ostra::InterpolationMethod::Akima;
    p->extrapolation = ostra::InterpolationExtrapolation::Constant;
    p->scalar_value = true;
    ErrorHandler error;
    auto read = round_trip(p, error);
    ASSERT_TRUE(read) << error.message;
    EXPECT_TRUE(*read == *p);
}

// Interpolators as record versions 0 and 1 wrote them: version 0 without the dimension and the
// names, neither version with the extrapolation.
template <int Version>
class OldInterpolator : public ostra::Interpolator {
  public:
    // Writes the layout of record version Version under the current header. That layout is the
    // sample count, the dimension from version 1 on, x in storage order, then for each series a 1
    // byte and only the real parts. After that come the names from version 1 on, then the method,
    // coordinates and scalar bytes. No extrapolation byte is written in either version.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<OldInterpolator>& p, ErrorHandler& error) {
        ostra::write_record_header(stream, out, p, Version, error);
        ostra::write_varint(out, p->sample_count());
        if (Version >= 1) ostra::write_varint(out, p->dimension());
        for (Eigen::Index i = 0; i < p->x.size(); ++i) ostra::write_double(out, p->x.data()[i]);
        ostra::write_varint(out, p->y.size());
        for (const auto& series : p->y) {
            // This byte is 1 for every series, whatever that series' flag holds.
            ostra::write_u8(out, 1);
            for (const auto& v : series.values) ostra::write_double(out, v.real());
        }
        if (Version >= 1) {
            ostra::write_varint(out, p->parameter_names.size());
            for (const auto& name : p->parameter_names)
                ostra::write_length_prefixed_string(out, name);
        }
        ostra::write_u8(out, static_cast<uint8_t>(p->method));
        ostra::write_u8(out, static_cast<uint8_t>(p->coords));
        ostra::write_u8(out, p->scalar_value ? 1 : 0);
    }
};

template <int Version>
std::shared_ptr<ostra::Interpolator> read_old(const std::vector<std::string>& names,
                                              ErrorHandler& error) {
    // One row of x with two samples means one dimension, so the read succeeds only when exactly
    // one name is given.
    auto old = std::make_shared<OldInterpolator<Version>>();
    old->x.resize(1, 2);
    old->x << 0, 1;
    old->y.push_back({{{2, 0}, {3, 0}}, true});
    old->parameter_names = names;
    old->method = ostra::InterpolationMethod::Pchip;
    // Extrapolation is set to Constant but is never written, so the read must fall back to its own
    // default.
    old->extrapolation = ostra::InterpolationExtrapolation::Constant;
    auto io = memory();
    int64_t location = 0;
    {
        VtzStream writer(io, VtzStream::write_mode, error);
        location = ostra::write_object(writer, old, true, error);
        writer.close(error);
    }
    VtzStream reader(memory(io->str()), VtzStream::read_mode, error);
    return ostra::read_object<ostra::Interpolator>(reader, static_cast<uint64_t>(location), true,
                                                   "Interpolator", error);
}

TEST(InterpolatorRecordTest, OlderVersionsReadWithTheirDefaults) {
    ErrorHandler error;
    auto v0 = read_old<0>({}, error);
    ASSERT_TRUE(v0) << error.message;
    // Version 0 records carry no dimension, so the reader must arrive at 1 and still find both
    // samples.
    EXPECT_EQ(v0->dimension(), 1u);
    EXPECT_EQ(v0->sample_count(), 2u);
    EXPECT_EQ(v0->method, ostra::InterpolationMethod::Pchip);
    EXPECT_EQ(v0->extrapolation, ostra::InterpolationExtrapolation::Extrapolate);
    auto v1 = read_old<1>({"f"}, error);
    ASSERT_TRUE(v1) << error.message;
    EXPECT_EQ(v1->parameter_names, std::vector<std::string>{"f"});
    EXPECT_EQ(v1->extrapolation, ostra::InterpolationExtrapolation::Extrapolate);
    // Two names against a single dimension of x make the read fail, with the message checked
    // below.
    auto mismatched = read_old<1>({"f", "g"}, error);
    EXPECT_FALSE(mismatched);
    EXPECT_EQ(error.message, "parameter_names size must match the number of dimensions in x.");
}

TEST(MediumRecordTest, RoundTripThroughThePrototypeKeepsProperties) {
    // The prototypes object lives for the whole test, spanning both the write and the read of the
    // medium.
    FakePrototypes prototypes;
    auto medium = std::make_shared<FakeMedium>("si");
    ostra::add_gds_property(*medium, 3, "m");
    ErrorHandler error;
    // round_trip is instantiated for the Medium base, so the read goes through read_object<Medium>
    // and must still give a medium equal to the fake.
    auto read = round_trip<ostra::Medium>(medium, error);
    ASSERT_TRUE(read) << error.message;
    EXPECT_TRUE(read->equals(medium));
    ASSERT_TRUE(read->properties);
    EXPECT_TRUE(*read->properties == *medium->properties);
}

TEST(NativeRecordTest, RoundTripThroughThePrototype) {
    FakePrototypes prototypes;
    auto native = std::make_shared<FakeNative>(nlohmann::json{{"k", 1}});
    ErrorHandler error;
    // The result is cast back to FakeNative, and a null after the cast means the read returned
    // nothing or some other type.
    auto read = std::dynamic_pointer_cast<FakeNative>(round_trip<ostra::Native>(native, error));
    ASSERT_TRUE(read) << error.message;
    EXPECT_EQ(read->value, native->value);
}

TEST(NativeRecordTest, FailedPayloadLeavesNoRecordBytes) {
    FakePrototypes prototypes;
    auto io = memory();
    ErrorHandler error;
    VtzStream writer(io, VtzStream::write_mode, error);
    std::ostringstream out;
    // A payload that cannot be serialized fails the whole record, and the output stays empty,
    // without even a header.
    EXPECT_FALSE(ostra::Native::write_record(
        writer, out, std::make_shared<FakeNative>("unserializable"), error));
    EXPECT_TRUE(out.str().empty());
    EXPECT_FALSE(ostra::RandomVariable::write_record(
        writer, out, std::make_shared<FakeRandomVariable>("unserializable"), error));
    EXPECT_TRUE(out.str().empty());
    // On the same writer and output, a payload that can be serialized then writes normally.
    EXPECT_TRUE(ostra::Native::write_record(writer, out, std::make_shared<FakeNative>(1), error));
    EXPECT_FALSE(out.str().empty());
}

TEST(RandomVariableRecordTest, RoundTripKeepsProperties) {
    FakePrototypes prototypes;
    auto variable = std::make_shared<FakeRandomVariable>("gap");
    ostra::add_gds_property(*variable, 4, "v");
    ErrorHandler error;
    auto read = std::dynamic_pointer_cast<FakeRandomVariable>(
        round_trip<ostra::RandomVariable>(variable, error));
    ASSERT_TRUE(read) << error.message;
    EXPECT_EQ(read->name, "gap");
    ASSERT_TRUE(read->properties);
    EXPECT_TRUE(*read->properties == *variable->properties);
}

// A stored object holding a Media pair, as extrusion specifications and technologies do.
struct MediaHolder : ostra::BaseType {
    ostra::Media media;
    // The holder borrows the ExtrusionSpec tag, and read_record expects that tag with record
    // version 0.
    MediaHolder() : BaseType(ostra::TypeTag::ExtrusionSpec) {}
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<MediaHolder>& holder, ErrorHandler& error) {
        ostra::write_record_header(stream, out, holder, 0, error);
        holder->media.write(stream, out, error);
    }
    // A failed header or media read returns null, which round_trip passes on to the test.
    static std::shared_ptr<MediaHolder> read_record(VtzStream& stream, ErrorHandler& error) {
        auto holder = std::make_shared<MediaHolder>();
        if (!ostra::read_record_header(stream, ostra::TypeTag::ExtrusionSpec, 0, holder->properties,
                                       error))
            return nullptr;
        if (!holder->media.read(stream, error)) return nullptr;
        return holder;
    }
};

TEST(MediaRecordTest, OnlyTheSetMembersAreStored) {
    FakePrototypes prototypes;
    auto holder = std::make_shared<MediaHolder>();
    holder->media.electrical = std::make_shared<FakeMedium>("cu");
    ErrorHandler error;
    {
        auto io = memory();
        VtzStream writer(io, VtzStream::write_mode, error);
        std::ostringstream out;
        // Written on their own, the media take two bytes when only the electrical member is set.
        holder->media.write(writer, out, error);
        ASSERT_FALSE(out.str().empty());
        EXPECT_EQ(out.str()[0], 2);
        EXPECT_EQ(out.str().size(), 2u);
    }
    auto read = round_trip(holder, error);
    ASSERT_TRUE(read) << error.message;
    // The optical member was never set and must still be unset after the read.
    EXPECT_FALSE(read->media.optical);
    ASSERT_TRUE(read->media.electrical);
    EXPECT_TRUE(read->media.equals(holder->media));
}

TEST(ConfigSectionTest, NoDefaultsGiveThreeNullLocations) {
    // The global config is saved and put back straight after the write, before any ASSERT can end
    // the test early and leave it changed.
    ostra::ConfigData saved = ostra::config;
    ostra::config.default_technology.reset();
    ostra::config.default_time_steppers.reset();
    ostra::config.default_kwargs.reset();
    ostra::config.grid = 40;
    auto io = memory();
    ErrorHandler error;
    VtzStream writer(io, VtzStream::write_mode, error);
    std::string section;
    // With no defaults set, the section still writes, and each default location decodes as 0.
    EXPECT_TRUE(ostra::write_config_section(section, writer, error));
    ostra::config = saved;
    ostra::ConfigSection decoded;
    ASSERT_TRUE(ostra::decode_config_section(section, decoded));
    EXPECT_EQ(decoded.grid, 40);
    EXPECT_EQ(decoded.tolerance, 500);
    EXPECT_EQ(decoded.mesh_refinement, 20.0);
    EXPECT_EQ(decoded.default_technology, 0u);
    EXPECT_EQ(decoded.default_time_steppers, 0u);
    EXPECT_EQ(decoded.default_kwargs, 0u);
}

TEST(ConfigSectionTest, DefaultDictionariesAreStoredAsNatives) {
    FakePrototypes prototypes;
    // Both dictionaries are fake natives, which are written into the stream as part of the
    // section.
    ostra::config.default_time_steppers = std::make_shared<FakeNative>(nlohmann::json::object());
    ostra::config.default_kwargs = std::make_shared<FakeNative>(nlohmann::json{{"width", 0.5}});
    auto io = memory();
    ErrorHandler error;
    VtzStream writer(io, VtzStream::write_mode, error);
    std::string section;
    ostra::write_config_section(section, writer, error);
    ostra::ConfigSection decoded;
    ASSERT_TRUE(ostra::decode_config_section(section, decoded));
    EXPECT_GT(decoded.default_time_steppers, 0u);
    // The kwargs record comes after the time-steppers record, so its location is larger.
    EXPECT_GT(decoded.default_kwargs, decoded.default_time_steppers);
}

TEST(ConfigSectionTest, DefaultTechnologyIsWrittenIntoTheStream) {
    ostra::ConfigData saved = ostra::config;
    // An empty Technology is enough for a record to be written.
    ostra::config.default_technology = std::make_shared<ostra::Technology>();
    ostra::config.default_time_steppers.reset();
    ostra::config.default_kwargs.reset();
    auto io = memory();
    ErrorHandler error;
    VtzStream writer(io, VtzStream::write_mode, error);
    std::string section;
    ostra::write_config_section(section, writer, error);
    ostra::config = saved;
    ostra::ConfigSection decoded;
    ASSERT_TRUE(ostra::decode_config_section(section, decoded));
    // A positive location shows the technology went into the stream; the error message is printed
    // if it did not.
    EXPECT_GT(decoded.default_technology, 0u) << error.message;
}

TEST(ConfigJsonTest, DefaultTechnologyIsFiledUnderItsKey) {
    ostra::ConfigData saved = ostra::config;
    auto technology = std::make_shared<ostra::Technology>();
    technology->name = "tech";
    ostra::config.default_technology = technology;
    ostra::config.default_time_steppers.reset();
    ostra::config.default_kwargs.reset();
    ErrorHandler error;
    // The store collects the objects that the JSON refers to by key.
    ostra::Store store(error);
    nlohmann::json j;
    const bool ok = ostra::config_to_json(j, store, error);
    ostra::config = saved;
    ASSERT_TRUE(ok) << error.message;
    // The JSON holds only the technology's key, while the technology itself is filed once among
    // the store's objects and not in its top content.
    EXPECT_EQ(j["default_technology"], technology->key());
    EXPECT_EQ(store.objects.count(technology->key()), 1u);
    EXPECT_TRUE(store.top_content.empty());
}

TEST(ConfigJsonTest, WritesTheDefaults) {
    FakePrototypes prototypes;
    ostra::config.default_time_steppers = std::make_shared<FakeNative>(nlohmann::json::object());
    ErrorHandler error;
    nlohmann::json j;
    // The time-steppers native turns into its JSON value, an empty object, and the unset defaults
    // become null.
    ASSERT_TRUE(ostra::config_to_json(j, unused_store(), error));
    EXPECT_EQ(j["grid"], 100);
    EXPECT_EQ(j["tolerance"], 500);
    EXPECT_EQ(j["mesh_refinement"], 20.0);
    EXPECT_TRUE(j["default_technology"].is_null());
    EXPECT_EQ(j["default_time_steppers"], nlohmann::json::object());
    EXPECT_TRUE(j["default_kwargs"].is_null());
}

TEST(ConfigJsonTest, UnconvertibleKeywordArgumentsFailTheExport) {
    FakePrototypes prototypes;
    // A fake native whose payload cannot be converted to JSON.
    ostra::config.default_kwargs = std::make_shared<FakeNative>("unserializable");
    ErrorHandler error;
    nlohmann::json j;
    EXPECT_FALSE(ostra::config_to_json(j, unused_store(), error));
    // The export fails with a message naming the key, and j stays null, so no partial object is
    // left behind.
    EXPECT_EQ(error.message, "Error converting 'default_kwargs'");
    EXPECT_TRUE(j.is_null());
}

}  // namespace
