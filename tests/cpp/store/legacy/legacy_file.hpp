#pragma once

// Writers of legacy vtz files (format versions 1 to 6) byte by byte, and stand-ins for the
// Python-backed prototypes that read parts of their records.

#include <bit>
#include <cstdint>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "circuit/model.hpp"
#include "component/update_kwargs.hpp"
#include "core/codec/fixed_width.hpp"
#include "core/config_data.hpp"
#include "core/medium.hpp"
#include "core/parametric_data.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/vtz6_stream.hpp"

namespace legacy_test {

// Bytes of one record or value in the legacy codings.
struct Bytes {
    // Accumulated output. Each helper appends to it and returns *this so that calls chain.
    std::string data;

    Bytes& u8(uint8_t v) {
        data.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& raw(const std::string& s) {
        data += s;
        return *this;
    }
    Bytes& raw(const Bytes& b) { return raw(b.data); }
    // 7-bit groups of an accumulator, least significant first.
    Bytes& groups(uint64_t accumulator) {
        // A do-while loop is used so that a zero accumulator still writes one byte, 0x00. Every
        // byte but the last has the high bit set. For example, accumulator 200 gives 0xC8 (low
        // group 0x48 with the continuation bit) and then 0x01.
        do {
            uint8_t group = accumulator & 0x7F;
            accumulator >>= 7;
            u8(accumulator ? group | 0x80 : group);
        } while (accumulator);
        return *this;
    }
    // The value is shifted left one bit, which leaves the low bit 0. So varint(v) and
    // signed_varint(v) give the same bytes for any non-negative v, and varint(100) writes 0xC8
    // 0x01. The top bit of v is lost for values of 2^63 and above.
    Bytes& varint(uint64_t v) { return groups(v << 1); }
    // The same value spread over exactly `width` bytes (the coding allows padding groups).
    Bytes& wide_varint(uint64_t v, int width) {
        // Uses the same left shift as varint. Bits that do not fit in width groups are dropped
        // without notice. For example, wide_varint(1, 3) writes 0x82 0x80 0x00.
        uint64_t accumulator = v << 1;
        for (int i = 0; i < width; ++i) {
            uint8_t group = accumulator & 0x7F;
            accumulator >>= 7;
            u8(i + 1 < width ? group | 0x80 : group);
        }
        return *this;
    }
    Bytes& signed_varint(int64_t v) {
        // The magnitude is negated in unsigned arithmetic, so INT64_MIN does not overflow. The
        // sign goes into the low bit: -3 becomes (3 << 1) | 1 = 7, and +3 becomes 6.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        return groups((magnitude << 1) | (v < 0 ? 1 : 0));
    }
    // Writes the length as a varint, then the raw bytes. The empty string is the single byte 0x00.
    Bytes& string(const std::string& s) {
        varint(s.size());
        return raw(s);
    }
    Bytes& f64(double v) {
        // Writes the IEEE bits of the double lowest byte first, whatever the host byte order.
        uint64_t bits = std::bit_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(bits >> (8 * i)));
        return *this;
    }
    Bytes& point(int64_t x, int64_t y) { return signed_varint(x).signed_varint(y); }
    // Delta-coded from (0, 0).
    Bytes& point_list(const std::vector<std::pair<int64_t, int64_t>>& points) {
        // Each point is written as its difference from the previous one. For example,
        // {(0,0),(1040,0),(1040,990)} is stored as (0,0),(1040,0),(0,990).
        varint(points.size());
        int64_t px = 0, py = 0;
        for (auto [x, y] : points) {
            point(x - px, y - py);
            px = x;
            py = y;
        }
        return *this;
    }
    // The base block without properties.
    Bytes& base(uint16_t version) {
        // Version 2 and later carry one more empty string before the one that every version has.
        // Version 6 adds a varint count of properties, here 0.
        if (version >= 2) string("");
        string("");
        if (version >= 6) varint(0);
        return *this;
    }
    // What the stand-in parametric data reads: three values, None each.
    Bytes& no_parametric_data() { return u8(0).u8(0).u8(0); }
    // What the stand-in update arguments read: four values, None each.
    Bytes& no_update_kwargs() { return u8(0).u8(0).u8(0).u8(0); }
};

// A legacy file under construction: the header, grid and tolerance, then room for the table
// section, then the records in the order added. Keeping the tables before the records lets a test
// cut the file inside its records while the tables stay whole.
class LegacyFile {
  public:
    // Reserves 26 zero bytes for the header, which set_header fills in during bytes(), then writes
    // grid and tolerance as varints. With the defaults each takes two bytes, so the prefix is 30
    // bytes and records start at 30 + 512 = 542.
    explicit LegacyFile(uint16_t version = 6, uint64_t grid = 100, uint64_t tolerance = 500,
                        std::size_t table_room = 512)
        : version(version), room(table_room) {
        Bytes start;
        start.data.assign(26, '\0');
        start.varint(grid).varint(tolerance);
        prefix = start.data;
        // Written into the table section after the component and technology entries.
        store_base.base(version);
    }

    uint16_t version;
    // The store's own base block.
    Bytes store_base;

    // The location of the record.
    uint64_t add(const Bytes& record) {
        // Returns an absolute file offset, which stays valid because the table section always
        // takes exactly room bytes. The first record of a default file is at 542, and a 10-byte
        // record moves the next one to 552.
        uint64_t location = records_start() + records.size();
        records += record.data;
        return location;
    }
    void component(uint64_t location, bool explicit_entry, const std::string& name) {
        // Each entry is the record location, an explicit-flag byte and the name. The count goes
        // before all entries in bytes().
        components.varint(location).u8(explicit_entry ? 1 : 0).string(name);
        ++component_count;
    }
    void technology(uint64_t location, bool explicit_entry, const std::string& name,
                    const std::string& technology_version) {
        technologies.varint(location).u8(explicit_entry ? 1 : 0).string(name).string(
            technology_version);
        ++technology_count;
    }
    uint64_t records_start() const { return prefix.size() + room; }
    // The location the next record will get.
    uint64_t next_location() const { return records_start() + records.size(); }

    // Can be called any number of times. Each call rebuilds the tables and header from the current
    // state, so records or entries added later appear only in later calls.
    std::string bytes() const {
        Bytes tables;
        tables.varint(component_count).raw(components).varint(technology_count).raw(technologies);
        tables.raw(store_base);
        // Padding to a fixed room keeps every location returned by add correct. A table section
        // larger than room would shift the records, so it is refused with std::length_error.
        if (tables.data.size() > room) throw std::length_error("table room too small");
        std::string file = prefix + tables.data + std::string(room - tables.data.size(), '\0') +
                           records;
        // Called last because the header records the final file size.
        set_header(file, prefix.size());
        return file;
    }

    // Writes magic, version, size and table offset into the first 26 bytes.
    void set_header(std::string& file, uint64_t table_offset) const {
        // The eight magic bytes end in a NUL. They are followed by the u16 version at offset 8,
        // the u64 size at 10 and the u64 table offset at 18, which fills exactly the 26 reserved
        // bytes.
        const char magic[8] = {'Z', 'A', 'K', 'O', 'V', 'T', 'Z', '\0'};
        file.replace(0, 8, magic, 8);
        auto* at = reinterpret_cast<unsigned char*>(file.data());
        ostra::store_u16(at + 8, version);
        ostra::store_u64(at + 10, file.size());
        ostra::store_u64(at + 18, table_offset);
    }

  private:
    // Fixed size of the table section. records_start, and therefore every location, depends on it.
    std::size_t room;
    std::string prefix;
    std::string records;
    Bytes components;
    Bytes technologies;
    // These counts are written ahead of their entry bytes in bytes().
    uint64_t component_count = 0;
    uint64_t technology_count = 0;
};

// A binary in/out string stream over a copy of the bytes, held in a shared_ptr because Vtz6Stream
// takes one.
inline std::shared_ptr<std::stringstream> memory(const std::string& bytes) {
    return std::make_shared<std::stringstream>(bytes,
                                               std::ios::in | std::ios::out | std::ios::binary);
}

// Opens the bytes in read mode. Failures while opening go to error, which tests check before
// reading records.
inline std::unique_ptr<ostra::Vtz6Stream> open(const std::string& bytes,
                                               ostra::ErrorHandler& error) {
    return std::make_unique<ostra::Vtz6Stream>(memory(bytes), ostra::AbstractVtzStream::read_mode,
                                               error);
}

// Stand-ins of the prototypes.

// Three values: a tag byte each, 0 for None and 5 for a string; the first string is the
// function name. Any other tag fails.
class StubParametricData : public ostra::ParametricData {
  public:
    // Function name read from the record. It stays empty when no string tag appeared.
    std::string name;
    explicit StubParametricData(std::string n = {}) : name(std::move(n)) {}
    std::string function_name() const override { return name; }
    // Apart from function_name and read_legacy, every override returns false or null.
    std::shared_ptr<ParametricData> copy(bool, ostra::DeepCopyMemo&) override {
        return std::make_shared<StubParametricData>(name);
    }
    bool equals(const std::shared_ptr<ParametricData>&, ostra::ErrorHandler&) override {
        return false;
    }
    bool write(std::ostream&, ostra::VtzStream&, ostra::ErrorHandler&) override { return false; }
    std::shared_ptr<ParametricData> read(ostra::VtzStream&, ostra::ErrorHandler&) override {
        return nullptr;
    }
    bool to_json(nlohmann::json&, ostra::Store&, ostra::ErrorHandler&) override { return false; }
    std::shared_ptr<ParametricData> from_json(const nlohmann::json&, ostra::Store&,
                                              ostra::ErrorHandler&) override {
        return nullptr;
    }
    std::shared_ptr<ParametricData> read_legacy(ostra::Vtz6Stream& stream,
                                                ostra::ErrorHandler&) override {
        std::string function;
        // If several tags are 5, the last string wins. A tag other than 0 or 5 returns null
        // without reporting to the error handler.
        for (int i = 0; i < 3; ++i) {
            uint8_t tag = ostra::read_u8(*stream.io);
            if (tag == 5)
                function = ostra::read_legacy_string(stream);
            else if (tag != 0)
                return nullptr;
        }
        // A short read in any of the three tags shows up in the stream's fail state, which is
        // checked once here.
        if (stream.io->fail()) return nullptr;
        return std::make_shared<StubParametricData>(function);
    }
};

// Four None tags.
class StubUpdateKwargs : public ostra::UpdateKwargs {
  public:
    std::shared_ptr<UpdateKwargs> copy(bool, ostra::DeepCopyMemo&) override { return nullptr; }
    bool equals(const std::shared_ptr<UpdateKwargs>&) override { return false; }
    std::shared_ptr<UpdateKwargs> for_instance(uint64_t) override { return nullptr; }
    bool write(std::ostream&, ostra::VtzStream&, ostra::ErrorHandler&) override { return false; }
    std::shared_ptr<UpdateKwargs> read(ostra::VtzStream&, ostra::ErrorHandler&) override {
        return nullptr;
    }
    bool to_json(nlohmann::json&, ostra::Store&, ostra::ErrorHandler&) override { return false; }
    std::shared_ptr<UpdateKwargs> from_json(const nlohmann::json&, ostra::Store&,
                                            ostra::ErrorHandler&) override {
        return nullptr;
    }
    std::shared_ptr<UpdateKwargs> read_legacy(ostra::Vtz6Stream& stream,
                                              ostra::ErrorHandler&) override {
        // Any nonzero byte refuses the value, so only the exact pattern written by
        // no_update_kwargs is accepted.
        for (int i = 0; i < 4; ++i)
            if (ostra::read_u8(*stream.io) != 0) return nullptr;
        if (stream.io->fail()) return nullptr;
        return std::make_shared<StubUpdateKwargs>();
    }
};

// Remembers its bytes and which form built it; empty bytes build nothing.
class StubMedium : public ostra::Medium {
  public:
    std::string bytes;
    std::string form;
    StubMedium(std::string b = {}, std::string f = {}) : bytes(std::move(b)), form(std::move(f)) {}
    // Copies both fields. equals and hash look only at the bytes, so media built from the same
    // bytes by different forms compare equal.
    std::shared_ptr<Medium> copy(bool) override { return std::make_shared<StubMedium>(*this); }
    bool equals(const std::shared_ptr<Medium>& other) override {
        auto stub = std::dynamic_pointer_cast<StubMedium>(other);
        return stub && stub->bytes == bytes;
    }
    uint64_t hash() override { return std::hash<std::string>{}(bytes); }
    bool value_to_json(nlohmann::json&) override { return false; }
    std::shared_ptr<Medium> value_from_json(const nlohmann::json&) override { return nullptr; }
    bool to_bytes(std::string& out) override {
        out = bytes;
        return true;
    }
    std::shared_ptr<Medium> from_bytes(const std::string& b) override {
        // form records which factory built the medium, so tests can tell the legacy byte path from
        // the CBOR path.
        return b.empty() ? nullptr : std::make_shared<StubMedium>(b, "bytes");
    }
    std::shared_ptr<Medium> from_cbor(const std::string& b) override {
        return b.empty() ? nullptr : std::make_shared<StubMedium>(b, "cbor");
    }
};

// Reads a class name and its bytes (legacy strings); only the class "Known" is registered.
class StubModel : public ostra::Model {
  public:
    // Calls of read_legacy so far.
    static inline int reads = 0;
    std::string bytes;
    explicit StubModel(std::string b = {}) : bytes(std::move(b)) {}
    std::shared_ptr<Model> copy(bool, ostra::DeepCopyMemo&) override { return nullptr; }
    std::shared_ptr<ostra::SMatrix> s_matrix(const std::shared_ptr<ostra::Component>&,
                                             const std::vector<double>&, bool, struct _object*,
                                             ostra::ErrorHandler&) override {
        return nullptr;
    }
    std::shared_ptr<ostra::TimeStepper> default_time_stepper() override { return nullptr; }
    bool equals(const std::shared_ptr<Model>&, ostra::ErrorHandler&) override { return false; }
    bool write_payload(std::ostream&, ostra::VtzStream&, ostra::ErrorHandler&) override {
        return false;
    }
    std::shared_ptr<Model> read_payload(ostra::VtzStream&, ostra::ErrorHandler&) override {
        return nullptr;
    }
    bool write_json_fields(nlohmann::json&, ostra::Store&, ostra::ErrorHandler&) override {
        return false;
    }
    std::shared_ptr<Model> read_json_fields(const nlohmann::json&, ostra::Store&,
                                            ostra::ErrorHandler&) override {
        return nullptr;
    }
    std::shared_ptr<Model> read_legacy(std::istream& in) override {
        // The counter goes up before reading, so failed and refused reads are counted too.
        ++reads;
        std::string class_name = ostra::read_legacy_string(in);
        std::string stored = ostra::read_legacy_string(in);
        // One check covers both strings: a short read, or any class other than Known, gives null
        // without an error message.
        if (in.fail() || class_name != "Known") return nullptr;
        return std::make_shared<StubModel>(stored);
    }
};

// Registers the stand-ins for the lifetime of the guard.
struct StubPrototypes {
    // Member initializers run before the constructor body, so this copy holds the config as it was
    // before the stubs are installed.
    ostra::ConfigData saved = ostra::config;
    StubPrototypes() {
        ostra::config.parametric_data_prototype = std::make_shared<StubParametricData>();
        ostra::config.update_kwargs_prototype = std::make_shared<StubUpdateKwargs>();
        ostra::config.medium_prototype = std::make_shared<StubMedium>();
        ostra::config.model_prototype = std::make_shared<StubModel>();
    }
    // Restores the whole config, undoing the prototype changes even when an ASSERT ends a test
    // early.
    ~StubPrototypes() { ostra::config = saved; }
};

}  // namespace legacy_test
