/*
 * Tests reading GDSII record headers and payloads, and writing records through
 * gdsii_record_buffer. The reader checks each header's length and data type against its payload
 * and names the failing byte. A large file on disk checks that records keep their positions and
 * payload bytes wherever they fall in the file stream. The buffer tests cover integer width,
 * string padding and the 16-bit length limit, timestamps, reals, and how a failed flush reports
 * the value being written and the bytes already accepted.
 */
#include "layout/gdsii_record.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "layout/gdsii_record_buffer.hpp"
#include "tests/cpp/layout/layout_test_support.hpp"
#include "tests/cpp/temporary_path.hpp"

namespace {

using ostra::ErrorHandler;
using namespace ostra::layout;
using layout_test::MemoryInputStream;

struct HeaderCase {
    std::vector<uint8_t> bytes;
    const char* message;  // empty when the record is accepted
};

TEST(GdsiiRecordTest, HeaderChecksLengthAndDataType) {
    // The length counts the 4-byte header, so 5 (odd) and 2 (shorter than the header) are refused.
    // The data-type cases pair a type with a payload it cannot hold: 2 bytes in a no-data record,
    // 4 bytes for an 8-byte real, 4 where a bit array takes 2, 2 for a 4-byte integer, and type
    // code 7. Two bytes alone cannot form a header.
    const HeaderCase cases[] = {
        {{0x00, 0x04, 0x04, 0x00}, ""},                          // ENDLIB
        {{0x00, 0x04, 0x08, 0x02}, ""},                          // BOUNDARY, int16, empty
        {{0x00, 0x06, 0x1A, 0x01, 0x80, 0x00}, ""},              // STRANS
        {{0x00, 0x05, 0x04, 0x00}, "invalid record length"},
        {{0x00, 0x02, 0x04, 0x00}, "invalid record length"},
        {{0x00, 0x06, 0x0D, 0x00, 0x00, 0x01}, "invalid data type or payload size"},
        {{0x00, 0x08, 0x1B, 0x05, 0, 0, 0, 0}, "invalid data type or payload size"},
        {{0x00, 0x08, 0x1A, 0x01, 0, 0, 0, 0}, "invalid data type or payload size"},
        {{0x00, 0x06, 0x0F, 0x03, 0, 0}, "invalid data type or payload size"},
        {{0x00, 0x04, 0x00, 0x07}, "invalid data type or payload size"},
        {{0x00, 0x06}, "truncated input"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.message);
        MemoryInputStream stream(c.bytes);
        GdsRecord record;
        ErrorHandler error;
        bool ok = read_gdsii_record(stream, record, error);
        EXPECT_EQ(ok, c.message[0] == 0);
        if (!ok) {
            EXPECT_EQ(error.message, std::string("GDSII record header at byte 0: ") + c.message);
        }
    }
}

TEST(GdsiiRecordTest, TruncatedPayloadNamesTheRecordTypeAndFirstPayloadByte) {
    layout_test::GdsBytes bytes;
    // The second header claims 20 bytes but only 4 payload bytes follow. Its payload starts at
    // byte 8, after the 4-byte ENDEL and its own header, and the message gives that offset with
    // the type 0x10.
    bytes.empty(GdsRecordType::ENDEL).raw({0x00, 0x14, 0x10, 0x03, 0, 0, 0, 1});
    MemoryInputStream stream(bytes.bytes);
    GdsRecord record;
    ErrorHandler error;
    // Even with a level-1 report made before the failing read, the test expects the warnings list
    // to be empty afterwards.
    error.report(1, "earlier warning");
    ASSERT_TRUE(read_gdsii_record(stream, record, error));
    EXPECT_FALSE(read_gdsii_record(stream, record, error));
    EXPECT_EQ(error.message, "GDSII record 0x10 payload at byte 8: truncated input");
    EXPECT_TRUE(error.warnings.empty());
}

// Records are read in place from the file's read-ahead blocks where they lie whole in one,
// and copied where they cross into the next block: both give the bytes of the file.
TEST(GdsiiRecordTest, RecordsAcrossReadAheadBlocksKeepTheirPayloads) {
    layout_test::GdsBytes bytes;
    std::vector<std::vector<uint8_t>> payloads;
    uint32_t state = 12345;
    // A fixed linear congruential generator makes the run repeatable. Payload sizes are multiples
    // of 8 from 0 to 8184 bytes, filled with bytes derived from the state, until the data passes 3
    // MiB plus 1000 bytes.
    while (bytes.bytes.size() < 3 * 1048576 + 1000) {
        state = state * 1103515245u + 12345u;
        std::vector<uint8_t> payload(8 * ((state >> 16) % 1024));
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(state + i);
        bytes.record(GdsRecordType::XY, 3, payload);
        payloads.push_back(std::move(payload));
    }
    const ostra_test::TemporaryFile file("gdsii_record_blocks.gds");
    const int descriptor = open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(write(descriptor, bytes.bytes.data(), bytes.bytes.size()),
              ssize_t(bytes.bytes.size()));
    close(descriptor);
    ErrorHandler error;
    {
        FileInputStream stream(file.path, error);
        ASSERT_TRUE(stream.is_open());
        GdsRecord record;
        uint64_t position = 0;
        for (const std::vector<uint8_t>& payload : payloads) {
            ASSERT_TRUE(read_gdsii_record(stream, record, error)) << error.message;
            EXPECT_EQ(record.position, position);
            EXPECT_EQ(record.type, GdsRecordType::XY);
            ASSERT_EQ(record.payload_size, payload.size());
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), record.payload));
            // Each record starts where the previous ended: its payload plus the 4-byte header.
            position += payload.size() + 4;
        }
        EXPECT_FALSE(read_gdsii_record(stream, record, error));
    }
}

TEST(GdsiiRecordTest, RecordNames) {
    EXPECT_EQ(gdsii_record_name(0), "HEADER");
    EXPECT_EQ(gdsii_record_name(45), "BOX");
    EXPECT_EQ(gdsii_record_name(59), "LIBSECUR");
    // Codes 60 and above have no name and print as lowercase hex.
    EXPECT_EQ(gdsii_record_name(60), "0x3c");
    EXPECT_EQ(gdsii_record_name(255), "0xff");
}

TEST(GdsiiRecordBufferTest, IntegerRecordsPickTheirWidth) {
    MemoryOutputStream stream;
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    // 65535 fits the 2-byte form (data type 2, bytes FF FF). 65536 needs the 4-byte form (data
    // type 3) in an 8-byte record.
    ASSERT_TRUE(out.write_int_record(GdsRecordType::LAYER, 65535));
    ASSERT_TRUE(out.write_int_record(GdsRecordType::LAYER, 65536));
    ASSERT_TRUE(out.write_empty_record(GdsRecordType::ENDEL));
    ASSERT_TRUE(out.flush("test"));
    const std::vector<uint8_t> expected = {0x00, 0x06, 0x0D, 0x02, 0xFF, 0xFF,
                                           0x00, 0x08, 0x0D, 0x03, 0x00, 0x01, 0x00, 0x00,
                                           0x00, 0x04, 0x11, 0x00};
    EXPECT_EQ(stream.bytes, expected);
    EXPECT_EQ(stream.byte_count, expected.size());
}

TEST(GdsiiRecordBufferTest, StringRecordsArePaddedAndLimited) {
    MemoryOutputStream stream;
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    ASSERT_TRUE(out.write_string_record(GdsRecordType::STRNAME, "abc"));
    ASSERT_TRUE(out.write_string_record(GdsRecordType::STRING, std::string(65530, 'x')));
    ASSERT_TRUE(out.flush("test"));
    // "abc" gains one zero to reach an even 4-byte payload. 65530 characters plus the header give
    // 65534 bytes, written as length bytes FF FE.
    ASSERT_EQ(stream.bytes.size(), 8u + 65534u);
    EXPECT_EQ(std::vector<uint8_t>(stream.bytes.begin(), stream.bytes.begin() + 8),
              (std::vector<uint8_t>{0x00, 0x08, 0x06, 0x06, 'a', 'b', 'c', 0}));
    EXPECT_EQ(stream.bytes[8], 0xFF);
    EXPECT_EQ(stream.bytes[9], 0xFE);

    // 65531 characters pad to 65532, making a 65536-byte record, one past the 16-bit length.
    EXPECT_FALSE(out.write_string_record(GdsRecordType::STRING, std::string(65531, 'x')));
    EXPECT_EQ(error.message, "GDSII record payload exceeds the 16-bit record length");
}

TEST(GdsiiRecordBufferTest, TimestampRecordRepeatsTheStamp) {
    MemoryOutputStream stream;
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    out.timestamp = {124, 0, 2, 3, 4, 5};
    ASSERT_TRUE(out.write_timestamp_record(GdsRecordType::BGNLIB));
    ASSERT_TRUE(out.flush("test"));
    // Twelve 2-byte fields, the stamp written twice, give 24 payload bytes and length 0x1C. The
    // month stored as 0 is written as 1, and the other fields are written as stored.
    const std::vector<uint8_t> half = {0, 124, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
    std::vector<uint8_t> expected = {0x00, 0x1C, 0x01, 0x02};
    expected.insert(expected.end(), half.begin(), half.end());
    expected.insert(expected.end(), half.begin(), half.end());
    EXPECT_EQ(stream.bytes, expected);
}

TEST(GdsiiRecordBufferTest, RealRecordsRefuseValuesThatAreNotFinite) {
    MemoryOutputStream stream;
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    EXPECT_FALSE(out.write_real_record(GdsRecordType::MAG, INFINITY, "GDSII magnification"));
    EXPECT_EQ(error.message, "GDSII magnification is not finite");
    ErrorHandler second;
    gdsii_record_buffer again(stream, second);
    // The output holds only these 12 bytes, so the refused infinite value left nothing in the
    // stream. 180 = (0xB4/256) · 16^2, hence exponent 0x42 and fraction bytes B4 followed by
    // zeros.
    ASSERT_TRUE(again.write_real_record(GdsRecordType::ANGLE, 180.0, "GDSII rotation"));
    ASSERT_TRUE(again.flush("test"));
    EXPECT_EQ(stream.bytes, (std::vector<uint8_t>{0x00, 0x0C, 0x1C, 0x05, 0x42, 0xB4, 0, 0, 0, 0,
                                                  0, 0}));
}

// A stream that accepts a fixed number of writes, then fails.
class FailingOutputStream : public OutputStream {
public:
    explicit FailingOutputStream(int accepted) : accepted(accepted) {}
    // Each write uses up one of accepted. Once it reaches zero, every later write fails.
    bool write(const uint8_t*, uint64_t, ErrorHandler&) override { return accepted-- > 0; }
    bool flush(ErrorHandler&) override { return true; }
    int accepted;
};

TEST(GdsiiRecordBufferTest, FailedFlushNamesTheValueThatDidNotFitAndTheBytesAccepted) {
    FailingOutputStream stream(1);
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    // Fill the buffer to one byte short of full, flush it, then fill it again.
    std::vector<uint8_t> block(65535, 0);
    // The buffer holds 65536 bytes, so 65535 leave one free. The next 4-byte put flushes them
    // through the single accepted write. Then 4 + 65532 fill the buffer exactly, so the last put
    // must flush, and that write fails with 65535 bytes accepted, the position the message names.
    ASSERT_TRUE(out.put_bytes(block.data(), block.size(), "block"));
    ASSERT_TRUE(out.put_i32(1, "GDSII x coordinate"));  // flushes the first 65535 bytes
    ASSERT_TRUE(out.put_bytes(block.data(), 65532, "block"));
    EXPECT_FALSE(out.put_i32(2, "GDSII y coordinate"));
    EXPECT_EQ(error.message, "GDSII y coordinate at byte 65535: write failed");
}

}  // namespace
