/*
 * Tests reading and writing Touchstone files through read_touchstone, write_touchstone,
 * SMatrix::load_snp and SMatrix::write_snp. The fixture writes each text into a fresh temporary
 * directory, reads it back, and collects the values, frequencies in Hz, port count and
 * ErrorHandler. Values come back row-major for each frequency, one full port-by-port block after
 * another. Warnings leave data usable; a failure sets failed() and a single message. Expected
 * messages use '@' for the file path, which the tests replace with path_.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "circuit/s_matrix.hpp"
#include "circuit/touchstone.hpp"

namespace ostra {
namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::complex<double>>;

class TouchstoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random seed and test name make the directory unique for each test and run.
        dir_ = fs::temp_directory_path() /
               ("touchstone_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // Removing the whole tree also deletes any files written by the write tests.
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& content, const std::string& name = "data.snp") {
        std::string path = (dir_ / name).string();
        // Binary mode keeps \r and \r\n exactly as given, which the line-end test relies on.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    struct Result {
        Values values;
        std::vector<double> frequencies;
        uint64_t ports = 0;
        ErrorHandler error;
    };
    // path_ records the last file written, so tests can build the expected messages.
    Result load(const std::string& content) {
        Result r;
        path_ = write(content);
        read_touchstone(path_, r.values, r.frequencies, r.ports, r.error);
        return r;
    }

    fs::path dir_;
    std::string path_;
};

void expect_near(const Values& actual, const Values& expected) {
    // The sizes must match first, because a mismatch would make the loop read past the shorter
    // vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].real(), expected[i].real(), 1e-12) << i;
        EXPECT_NEAR(actual[i].imag(), expected[i].imag(), 1e-12) << i;
    }
}

TEST_F(TouchstoneTest, KeywordLessTwoPortInDecibels) {
    // DB values convert as 10^(dB/20): 0 dB gives 1, −20 dB gives 0.1, and −6.02 dB gives 0.5. At
    // 180°, that last one becomes −0.5.
    Result r = load(
        "! comment\n# MHz S DB R 50\n"
        "1 0 0 -20 90 -6.020599913279624 180 0 -90\n"
        "2 0 0 0 0 0 0 0 0\n");
    ASSERT_FALSE(r.error.failed()) << r.error.message;
    EXPECT_EQ(r.ports, 2u);
    EXPECT_EQ(r.frequencies, (std::vector<double>{1e6, 2e6}));
    // File order S11 S21 S12 S22 becomes row-major S11 S12 S21 S22.
    expect_near(Values(r.values.begin(), r.values.begin() + 4),
                {{1, 0}, {-0.5, 0}, {0, 0.1}, {0, -1}});
    // A level of 0 means no warning was recorded.
    EXPECT_EQ(r.error.level, 0);
}

TEST_F(TouchstoneTest, KeywordLessThreePortOverThreeLines) {
    std::string block = " 1 0 0 0 0 0\n 0 0 1 0 0 0\n 0 0 0 0 1 0\n";
    // Each three-port frequency spans three lines of six numbers, so 2 frequencies × 9 values
    // gives 18.
    Result r = load("# Hz S RI\n1" + block + "2" + block);
    ASSERT_FALSE(r.error.failed()) << r.error.message;
    EXPECT_EQ(r.ports, 3u);
    EXPECT_EQ(r.frequencies.size(), 2u);
    EXPECT_EQ(r.values.size(), 18u);
    // Index 4 is row 1, column 1, and 9 + 8 is the last diagonal entry of the second frequency.
    EXPECT_EQ(r.values[4], std::complex<double>(1, 0));
    EXPECT_EQ(r.values[9 + 8], std::complex<double>(1, 0));
}

TEST_F(TouchstoneTest, KeywordLessRepeatedFrequencyIsNoise) {
    // The second line starts at a frequency no higher than the last one, so it is taken as noise
    // data and dropped with a warning.
    Result r = load("# GHz S RI\n1 0.5 0\n1 2 3 4 5\n");
    EXPECT_FALSE(r.error.failed());
    EXPECT_EQ(r.frequencies, (std::vector<double>{1e9}));
    EXPECT_EQ(r.error.warnings,
              (std::vector<std::string>{"Noise data from file '" + path_ +
                                        "' not currently supported."}));
}

TEST_F(TouchstoneTest, VersionTwoKeepsOrder12_21) {
    // With 12_21, file order is already row-major, so the values come back unchanged.
    Result r = load(
        "[Version] 2.0\n# Hz S RI\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"
        "[Number of Frequencies] 1\n[Network Data]\n5 1 0 2 0\n 3 0 4 0\n[End]\n");
    ASSERT_FALSE(r.error.failed()) << r.error.message;
    expect_near(r.values, {{1, 0}, {2, 0}, {3, 0}, {4, 0}});
    EXPECT_EQ(r.error.level, 0);
}

TEST_F(TouchstoneTest, TwoPortOrderBeforePortCountWarns) {
    // The order arrives before the port count, so it is rejected with a warning. The values then
    // follow the 21_12 reading, which swaps 2 and 3. The port-count keyword also shows that case
    // and line breaks inside a bracket are accepted.
    Result r = load(
        "[Version] 2.0\n# Hz S RI\n[Two-Port Data Order] 12_21\n[number OF\nports] 2\n"
        "[Network Data]\n5 1 0 2 0 3 0 4 0\n[End]\n");
    ASSERT_FALSE(r.error.failed()) << r.error.message;
    expect_near(r.values, {{1, 0}, {3, 0}, {2, 0}, {4, 0}});
    EXPECT_EQ(r.error.warnings, (std::vector<std::string>{"Invalid two-port order setting for 0 "
                                                          "ports in file '" +
                                                          path_ + ".'"}));
}

TEST_F(TouchstoneTest, UpperMatrixIsMirrored) {
    // The upper rows shrink by one value each. Row-major mirroring places 2, 3 and 5 below the
    // diagonal.
    Result r = load(
        "[Version] 2.0\n# Hz S RI\n[Number of Ports] 3\n[Matrix Format] Upper\n"
        "[Network Data]\n1 1 0 2 0 3 0\n 4 0 5 0\n 6 0\n[End]\n");
    ASSERT_FALSE(r.error.failed()) << r.error.message;
    expect_near(r.values, {{1, 0}, {2, 0}, {3, 0}, {2, 0}, {4, 0}, {5, 0}, {3, 0}, {5, 0}, {6, 0}});
}

TEST_F(TouchstoneTest, LowerMatrixIsMirrored) {
    // The lower rows grow by one value each and are mirrored upward.
    Result r = load(
        "[Version] 2.0\n# Hz S RI\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"
        "[Matrix Format] lower\n[Network Data]\n1 1 0\n 2 0 3 0\n[End]\n");
    ASSERT_FALSE(r.error.failed()) << r.error.message;
    expect_near(r.values, {{1, 0}, {2, 0}, {2, 0}, {3, 0}});
}

TEST_F(TouchstoneTest, RepeatedFrequencyStopsVersionTwoData) {
    // The second row at 2 Hz ends the data. Its values are discarded, and only one warning is
    // recorded.
    Result r = load(
        "[Version] 2.0\n# Hz S RI\n[Number of Ports] 1\n[Network Data]\n1 1 0\n2 2 0\n2 3 0\n"
        "[End]\n");
    ASSERT_FALSE(r.error.failed()) << r.error.message;
    EXPECT_EQ(r.frequencies, (std::vector<double>{1, 2}));
    ASSERT_EQ(r.error.warnings.size(), 1u);
    EXPECT_EQ(r.error.warnings[0], "Invalid network data format in file '" + path_ +
                                       "' detected. Parsing stopped at frequency << 2 Hz (file "
                                       "position 72 bytes).");
}

TEST_F(TouchstoneTest, MagnitudeAngleDefaultAndGigahertz) {
    // With no option line, frequencies are read as GHz and values as magnitude–angle, so 2 at 90°
    // is 2i.
    Result r = load("1 2 90\n");
    ASSERT_FALSE(r.error.failed()) << r.error.message;
    EXPECT_EQ(r.frequencies, (std::vector<double>{1e9}));
    expect_near(r.values, {{0, 2}});
}

TEST_F(TouchstoneTest, WarningsLeaveDataUsable) {
    struct Case {
        std::string text;
        // Keyword names in messages are lowercased with spaces removed, as [foobar] and [end]
        // show.
        std::string warning;  // after the path
    } cases[] = {
        {"# Hz S RI xyz\n1 1 0\n", "Malformed option line in '@': 'xyz' is not a recognized value."},
        {"# Hz S RI R\n1 1 0\n", "Malformed option line in '@': missing reference resistance."},
        {"[Version] 3.0\n[Number of Ports] 1\n[Network Data]\n1 1 0\n[End]\n",
         "File '@' has unexpected version 3.0. Assuming version 2.0."},
        {"[Version] 2.0\n[Version] 2.0\n[Number of Ports] 1\n[Network Data]\n1 1 0\n[End]\n",
         "File '@' has multiple version keywords."},
        {"[Number of Ports] 1\n[Foo Bar] 1 2\n3\n[Network Data]\n1 1 0\n[End]\n",
         "Unrecognized keyword [foobar] in file '@': skipping to next keyword."},
        {"[Number of Ports] 1\n[Network Data]\n1 1 0\n[End]\nmore\n",
         "Contents after [end] keyword ignored in '@'."},
        {"[Number of Ports] 1\n[Number of Frequencies] 2\n[Network Data]\n1 1 0\n[End]\n",
         "Expected 2 frequencies in file '@', but 1 found."},
        {"[Number of Ports] 1\n[Matrix Format] Diagonal\n[Network Data]\n1 1 0\n[End]\n",
         "Invalid matrix format in file '@': diagonal (expected full, upper, or lower)."},
        {"[Number of Ports] 1\n[Network Data]\n1 1 0\n[Noise Data]\n1 2 3 4 5\n[End]\n",
         "Noise data from file '@' not currently supported."},
        {"[Number of Ports] 2\n[Two-Port Data Order] 33\n[Network Data]\n1 1 0 0 0 0 0 1 0\n[End]\n",
         "Invalid two-port order setting in file '@': 33"},
        {"[Number of Ports] 1\n[Mixed-Mode Order] D1,1\n[Network Data]\n1 1 0\n[End]\n",
         "Mixed-mode order from file '@' not currently supported."},
    };
    // Every case must still load its single frequency and produce exactly one warning.
    for (const Case& c : cases) {
        Result r = load(c.text);
        std::string expected = c.warning;
        expected.replace(expected.find('@'), 1, path_);
        EXPECT_FALSE(r.error.failed()) << c.text << r.error.message;
        EXPECT_EQ(r.frequencies.size(), 1u) << c.text;
        EXPECT_EQ(r.error.warnings, std::vector<std::string>{expected}) << c.text;
    }
}

TEST_F(TouchstoneTest, HostileAndTruncatedFilesGiveOneError) {
    struct Case {
        std::string text;
        // Some messages have no '@', so the replacement below is conditional.
        std::string error;  // '@' stands for the path
    } cases[] = {
        {"# Hz Y RI\n1 1 0\n", "Currently, only S parameters are supported in snp files."},
        {"#Hz S RI\n1 1 0\n", "Invalid floating point value in file: #hz"},
        {"# Hz S RI\n1 1 0!note\n", "Invalid floating point value in file: 0!note"},
        {"[Number of Ports] 1\n[Network Data]\n1 1 0\n", "Unexpected end of file '@' reached while reading."},
        {"[Number of Ports] 1\n[Network Data]\n1 1\n", "Unexpected end of file '@'."},
        {"[Number of Ports] 1 2\n", "Unexpected value in '@': 2 at position 21 bytes."},
        {"[Number of Ports] -1\n", "Invalid unsigned integer value in file: -1"},
        {"[Number of Ports] 99999999999999999999\n",
         "Invalid unsigned integer value in file: 99999999999999999999"},
        {"[Number of Ports] 4294967296\n", "Number of ports in file '@' is too large: 4294967296."},
        // 10^10 values declared in a file of a few bytes.
        {"[Version] 2.0\n# Hz S RI\n[Number of Ports] 100000\n[Network Data]\n[End]\n",
         "Number of ports in file '@' is too large: 100000."},
        {"[Number of Ports\n", "Keyword missing closing bracket in '@': [numberofports"},
        {"[Version]\n", "Expected value after keyword [version] in file '@'."},
        {"[Network Data]\n1 1 0\n[End]\n", "Missing number of ports in file '@'."},
        {"[Number of Ports] 1\n[Network Data]\n1 1 0\n[Network Data]\n2 1 0\n",
         "File '@' has multiple network data keywords."},
        {"[Number of Ports] 2\n[Reference] 50 0\n", "Invalid reference value in file '@': 0"},
        {"[Number of Ports] 2\n[Reference] 50 x\n", "Invalid floating point value in file: x"},
        {"[Number of Ports] 2\n[Reference] 50\n[End]\n",
         "Invalid number of reference values in file '@': expected 2, but found 1."},
        {"[Number of Ports] 1\n[Network Data]\n1 1 0 2 0 0\n[End]\n",
         "Invalid network data format in file '@'."},
        {"# Hz S RI\n1 1 0 0\n", "Invalid network data format in file '@'."},
        {"# Hz S RI\n1 1 0 0 0 0 0\n", "Invalid matrix size in file '@': 3 is not a perfect square."},
        {"# Hz S RI\n1 1 0 0 0 0 0 0 0\n2 1 0\n", "Invalid network data format in file '@'."},
        {"[Number of Ports] 1\n[Number of Frequencies] 18446744073709551615\n[Network Data]\n1 1 0\n",
         "Unexpected end of file '@' reached while reading."},
    };
    for (const Case& c : cases) {
        Result r = load(c.text);
        std::string expected = c.error;
        size_t at = expected.find('@');
        if (at != std::string::npos) expected.replace(at, 1, path_);
        EXPECT_TRUE(r.error.failed()) << c.text;
        EXPECT_EQ(r.error.message, expected) << c.text;
    }
}

TEST_F(TouchstoneTest, EmptyAndMissingFiles) {
    // An empty file, a comment alone or an option line alone all succeed with no ports and no
    // frequencies.
    for (const char* text : {"", "! only a comment\n", "# GHz S MA\n"}) {
        Result r = load(text);
        EXPECT_FALSE(r.error.failed()) << text;
        EXPECT_EQ(r.ports, 0u);
        EXPECT_TRUE(r.frequencies.empty());
    }
    Result r;
    std::string missing = (dir_ / "missing.s2p").string();
    read_touchstone(missing, r.values, r.frequencies, r.ports, r.error);
    EXPECT_EQ(r.error.message, "Unable to open file '" + missing + "' for reading.");
}

TEST_F(TouchstoneTest, LineEndsAndTabsReadAlike) {
    // Tabs, lone CR and CRLF all separate tokens and lines alike.
    Result r = load("# Hz\tS RI\r\n1\t1 0\r2 2 0\r\n");
    ASSERT_FALSE(r.error.failed()) << r.error.message;
    EXPECT_EQ(r.frequencies, (std::vector<double>{1, 2}));
    // The second option line is ignored without a warning, so 1 stays 1 Hz instead of 1 GHz.
    Result second = load("# Hz S RI\n# GHz S MA\n1 1 0\n");
    EXPECT_EQ(second.frequencies, (std::vector<double>{1}));
    EXPECT_EQ(second.error.level, 0);
}

TEST_F(TouchstoneTest, LoadSnpNamesPortModes) {
    std::string path = write(
        "[Version] 2.0\n# Hz S RI\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"
        "[Network Data]\n1 1 0 2 0 3 0 4 0\n[End]\n");
    ErrorHandler error;
    // The caller names one port with two modes, so the modes become A@0 and A@1, and the port is
    // stored as null.
    std::vector<std::pair<std::string, uint64_t>> ports{{"A", 2}};
    auto m = SMatrix::load_snp(path, ports, error);
    ASSERT_FALSE(error.failed()) << error.message;
    EXPECT_EQ(m->ports.count("A"), 1u);
    EXPECT_EQ(m->ports["A"], nullptr);
    // The element key names the column mode first: S12, with value 2, lands at (A@1, A@0).
    EXPECT_EQ((m->elements[{"A@1", "A@0"}]), (Values{{2, 0}}));
    EXPECT_EQ((m->elements[{"A@0", "A@1"}]), (Values{{3, 0}}));

    std::vector<std::pair<std::string, uint64_t>> defaults;
    // An empty list is filled with default ports, P0 and P1 here, and the same key order applies.
    m = SMatrix::load_snp(path, defaults, error);
    EXPECT_EQ(defaults.size(), 2u);
    EXPECT_EQ((m->elements[{"P1@0", "P0@0"}]), (Values{{2, 0}}));

    // The port-count limit applies through load_snp as well.
    std::string huge = write("[Number of Ports] 100000\n[Network Data]\n[End]\n", "huge.snp");
    std::vector<std::pair<std::string, uint64_t>> none;
    ErrorHandler huge_error;
    SMatrix::load_snp(huge, none, huge_error);
    EXPECT_EQ(huge_error.message, "Number of ports in file '" + huge + "' is too large: 100000.");

    std::vector<std::pair<std::string, uint64_t>> wrong{{"A", 3}};
    // Three declared modes against a two-port file fail, and the message states the file's count.
    SMatrix::load_snp(path, wrong, error);
    EXPECT_EQ(error.message, "Number of port modes does not match the number in file '" + path +
                                 "': expected 2 port modes.");
}

TEST_F(TouchstoneTest, WriteSnpLayoutAndRoundTrip) {
    SMatrix m;
    m.ports["P0"] = nullptr;
    m.ports["P1"] = nullptr;
    // Frequencies are given in descending order. The file must list them ascending, with each
    // vector reordered to match.
    m.frequencies = {3e9, 2e9, 1e9};
    m.elements[{"P0@0", "P0@0"}] = {{3, 0}, {2, 0}, {1, 0}};
    m.elements[{"P1@0", "P0@0"}] = {{0, 3}, {0, 2}, {0, 1}};
    std::string path = (dir_ / "out.s2p").string();
    ErrorHandler error;
    m.write_snp(path, error);
    ASSERT_FALSE(error.failed()) << error.message;
    // Elements that are missing are written as zero, and 1e9 prints as a plain integer.
    EXPECT_EQ(read(path),
              "[Version] 2.0\n# Hz S RI\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"
              "[Number of Frequencies] 3\n[Network Data]\n"
              "1000000000 1 0 0 1 0 0 0 0\n2000000000 2 0 0 2 0 0 0 0\n"
              "3000000000 3 0 0 3 0 0 0 0\n[End]\n");
    std::vector<std::pair<std::string, uint64_t>> ports;
    auto back = SMatrix::load_snp(path, ports, error);
    ASSERT_FALSE(error.failed()) << error.message;
    // Reading the file back gives the values in ascending frequency order.
    EXPECT_EQ((back->elements[{"P1@0", "P0@0"}]), (Values{{0, 1}, {0, 2}, {0, 3}}));
}

TEST_F(TouchstoneTest, WriteNumberFormatsAndEmpty) {
    std::string path = (dir_ / "f.s1p").string();
    ErrorHandler error;
    // write_touchstone also sorts by frequency: 0.0015 comes first, and 1e20 keeps exponent form.
    write_touchstone(path, Values(3), {1e9, 0.0015, 1e20}, 1, error);
    EXPECT_EQ(read(path),
              "[Version] 2.0\n# Hz S RI\n[Number of Ports] 1\n[Number of Frequencies] 3\n"
              "[Network Data]\n0.0015 0 0\n1000000000 0 0\n1e+20 0 0\n[End]\n");
    // With no data, the header is still written, with zero frequencies and an empty data block.
    write_touchstone(path, {}, {}, 3, error);
    EXPECT_EQ(read(path),
              "[Version] 2.0\n# Hz S RI\n[Number of Ports] 3\n[Number of Frequencies] 0\n"
              "[Network Data]\n[End]\n");
    EXPECT_FALSE(error.failed());
}

TEST_F(TouchstoneTest, WriteFailuresGiveTheSystemsReason) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Refused when the buffered bytes go out at the close, and half-way through the rows.
    for (size_t count : {size_t(1), size_t(5000)}) {
        SCOPED_TRACE(count);
        ErrorHandler error;
        // Four values per frequency match 2 ports, so only the device's refusal can cause the
        // error.
        write_touchstone("/dev/full", Values(count * 4), std::vector<double>(count, 1e9), 2, error);
        EXPECT_EQ(error.message, "Error closing '/dev/full': No space left on device.");
    }
}

TEST_F(TouchstoneTest, WriteFailuresOpenNoFile) {
    SMatrix m;
    m.ports["P0"] = nullptr;
    m.frequencies = {1, 2};
    m.elements[{"P0@0", "P0@0"}] = {{1, 0}};
    std::string path = (dir_ / "bad.s1p").string();
    ErrorHandler error;
    m.write_snp(path, error);
    // The count check fails before opening, so no file is created.
    EXPECT_EQ(error.message,
              "Number of frequencies does not match the number of elements in ('P0@0', 'P0@0').");
    EXPECT_FALSE(fs::exists(path));

    ErrorHandler size_error;
    write_touchstone(path, Values(3), {1}, 2, size_error);
    // Three values cannot fill 1 frequency × 2 × 2, and the path stays absent.
    EXPECT_EQ(size_error.message, "S matrix size (3) does not match expected size (1 * 2 * 2).");
    EXPECT_FALSE(fs::exists(path));

    ErrorHandler open_error;
    std::string unwritable = (dir_ / "no" / "such.s1p").string();
    write_touchstone(unwritable, {}, {}, 0, open_error);
    // The parent directory does not exist, so opening fails and the message gives the system's
    // reason.
    EXPECT_EQ(open_error.message,
              "Unable to open file '" + unwritable + "' for writing: No such file or directory.");
}

}  // namespace
}  // namespace ostra
