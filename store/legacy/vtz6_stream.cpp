/*
 * Reads vtz files whose format version is older than the current one. Constructing the stream in
 * read mode checks the header, sets the global grid and tolerance, and loads the trailer tables
 * that map component names and technology name-version pairs to record locations. These index maps
 * point into location_index, which holds each location's kind, explicit flag and stored name. The
 * load methods collect the matching locations and resolve each through read_legacy_object,
 * skipping records that give nothing. Closing only marks the stream closed and reports an io that
 * is missing or has failed.
 */
#include "store/legacy/vtz6_stream.hpp"

#include <array>
#include <istream>

#include "component/component.hpp"
#include "core/codec/fixed_width.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/legacy_object.hpp"
#include "technology/technology.hpp"

namespace ostra {

namespace {

constexpr const char* unreadable_header = "Unable to read header from vtz stream.";

}  // namespace

// Both constructors read the header at once, so any header error lands in the caller's handler
// during construction; write mode skips the read.
Vtz6Stream::Vtz6Stream(std::shared_ptr<std::iostream> io, int32_t mode, ErrorHandler& error)
    : AbstractVtzStream(std::move(io), mode) {
    read_header(error);
}

Vtz6Stream::Vtz6Stream(const std::string& path, int32_t mode, ErrorHandler& error)
    : AbstractVtzStream(path, mode, error) {
    read_header(error);
}

// The handler is thrown away, so an I/O error found during destruction is never reported.
Vtz6Stream::~Vtz6Stream() {
    ErrorHandler dropped;
    close(dropped);
}

void Vtz6Stream::read_header(ErrorHandler& error) {
    if (mode != read_mode) return;
    // A stream that could not be opened has its error recorded already.
    if (!io || io->fail()) return;
    std::istream& in = *io;

    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 on failure; that becomes size 0, which then fails the size check below.
    input_size = end < 0 ? 0 : static_cast<uint64_t>(end);
    if (input_size < vtz_header_size) {
        error.set_error("Invalid header size for vtz stream.");
        return;
    }

    std::array<unsigned char, vtz_header_size> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    VtzHeader header = decode_vtz_header(bytes);
    // The version is stored before validation, so it is set even when a later check rejects the
    // header.
    version = header.version;
    if (header.magic != vtz_magic) {
        error.set_error("Invalid identifier in vtz stream header.");
        return;
    }
    if (version == 0) {
        error.set_error(
            "This vtz file was created with a beta version of veltrane and it is not supported by "
            "this release.");
        return;
    }
    // Only versions from 1 up to one below vtz_format_version get past these checks.
    if (version >= vtz_format_version) {
        error.set_error("This vtz file is not supported by this deprecated function.");
        return;
    }
    // The declared size must equal the actual byte count, so a file that was cut short or has data
    // appended is rejected.
    if (header.stream_size != input_size) {
        error.set_error("Invalid vtz stream size.");
        return;
    }

    // Grid and tolerance go into the global config, and they stay set even if the tables then
    // fail. A stored grid of 4 or less becomes 4, so 3 gives 4 and 10 stays 10.
    config.grid = static_cast<int64_t>(read_legacy_varint(in));
    if (config.grid <= 4) config.grid = 4;
    config.tolerance = static_cast<int64_t>(read_legacy_varint(in));
    if (in.fail()) {
        error.set_error(unreadable_header);
        return;
    }

    // Grid and tolerance follow the header directly; the tables sit at the trailer offset.
    in.seekg(static_cast<std::streamoff>(header.trailer_offset));
    read_tables();
    if (in.fail()) {
        // Tables cut short or counting more entries than the file holds.
        location_index.clear();
        component_index.clear();
        technology_index.clear();
        properties.reset();
        in.clear();
        error.set_error(unreadable_header);
    }
}

// Component entries, then technology entries, then the stream's own base block. A failure partway
// leaves the failbit set for read_header to handle.
void Vtz6Stream::read_tables() {
    std::istream& in = *io;
    // A file of exactly the header size has no trailer; setting failbit lets read_header report
    // it.
    if (input_size <= vtz_header_size || in.fail()) {
        in.setstate(std::ios::failbit);
        return;
    }
    // A component entry takes at least a location, a flag and a name length.
    uint64_t count = read_legacy_count(*this, 3);
    for (uint64_t i = 0; i < count && !in.fail(); ++i) {
        uint64_t location = read_legacy_varint(in);
        bool flag = read_u8(in) != 0;
        std::string name = read_legacy_string(*this);
        // An entry cut short is not added to any table.
        if (in.fail()) return;
        component_index.emplace(name, location);
        LegacyIndexEntry entry;
        entry.kind = static_cast<uint8_t>(LegacyTypeCode::Component);
        entry.explicit_entry = flag;
        entry.name = std::move(name);
        // With try_emplace, when two entries share a location the first one read keeps its kind,
        // flag and name.
        location_index.try_emplace(location, std::move(entry));
    }
    // A technology entry also has a version length.
    count = read_legacy_count(*this, 4);
    for (uint64_t i = 0; i < count && !in.fail(); ++i) {
        uint64_t location = read_legacy_varint(in);
        bool flag = read_u8(in) != 0;
        std::string name = read_legacy_string(*this);
        std::string technology_version = read_legacy_string(*this);
        if (in.fail()) return;
        technology_index.emplace(std::make_pair(name, technology_version), location);
        LegacyIndexEntry entry;
        entry.kind = static_cast<uint8_t>(LegacyTypeCode::Technology);
        entry.explicit_entry = flag;
        entry.name = std::move(name);
        entry.version = std::move(technology_version);
        location_index.try_emplace(location, std::move(entry));
    }
    // The base block is read only when both tables are complete.
    if (!in.fail()) read_legacy_base(*this, *this);
}

void Vtz6Stream::close(ErrorHandler& error) {
    // A second close does nothing and reports nothing.
    if (closed) return;
    closed = true;
    if (!io || io->fail()) error.set_error("File I/O error.");
}

// Names come from the location_index entry rather than the index key; entries whose location is
// absent there are skipped.
std::set<std::string> Vtz6Stream::component_names(bool only_explicit, ErrorHandler&) {
    std::set<std::string> names;
    for (const auto& [name, location] : component_index) {
        auto found = location_index.find(location);
        if (found == location_index.end()) continue;
        if (!only_explicit || found->second.explicit_entry) names.insert(found->second.name);
    }
    return names;
}

std::set<std::pair<std::string, std::string>> Vtz6Stream::technology_names(bool only_explicit,
                                                                           ErrorHandler&) {
    std::set<std::pair<std::string, std::string>> names;
    for (const auto& [key, location] : technology_index) {
        auto found = location_index.find(location);
        if (found == location_index.end()) continue;
        if (!only_explicit || found->second.explicit_entry)
            names.emplace(found->second.name, found->second.version);
    }
    return names;
}

namespace {

// Reads the listed locations as `code`, leaving out those that cannot be read.
template <class T, class Index, class Select>
std::vector<std::shared_ptr<T>> load_listed(Vtz6Stream& stream, const Index& index,
                                            LegacyTypeCode code, Select select,
                                            ErrorHandler& error) {
    // The locations first: reading may add entries to the stream's tables.
    std::vector<uint64_t> locations;
    // The selection sees whole index elements, so filters can test either the key or the location.
    for (const auto& element : index)
        if (select(element)) locations.push_back(element.second);
    std::vector<std::shared_ptr<T>> result;
    for (uint64_t location : locations) {
        auto object = read_legacy_object<T>(stream, code, location, error);
        // Records that give nothing are left out of the result, but any message they recorded
        // stays in `error`.
        if (object) result.push_back(std::move(object));
    }
    return result;
}

}  // namespace

std::vector<std::shared_ptr<Component>> Vtz6Stream::load_components(bool only_explicit,
                                                                     ErrorHandler& error) {
    if (mode != read_mode) {
        error.set_error("VtzStream in write mode: cannot load component from it.");
        return {};
    }
    return load_listed<Component>(
        *this, component_index, LegacyTypeCode::Component,
        [&](const auto& element) {
            // Without the explicit filter every indexed component is loaded.
            if (!only_explicit) return true;
            auto found = location_index.find(element.second);
            return found != location_index.end() && found->second.explicit_entry;
        },
        error);
}

std::vector<std::shared_ptr<Component>> Vtz6Stream::load_component(const std::string& name,
                                                                    ErrorHandler& error) {
    if (mode != read_mode) {
        error.set_error("VtzStream in write mode: cannot load component from it.");
        return {};
    }
    return load_listed<Component>(
        *this, component_index, LegacyTypeCode::Component,
        [&](const auto& element) { return element.first == name; }, error);
}

std::vector<std::shared_ptr<Technology>> Vtz6Stream::load_technologies(bool only_explicit,
                                                                       ErrorHandler& error) {
    if (mode != read_mode) {
        error.set_error("VtzStream in write mode: cannot load technology from it.");
        return {};
    }
    return load_listed<Technology>(
        *this, technology_index, LegacyTypeCode::Technology,
        [&](const auto& element) {
            if (!only_explicit) return true;
            auto found = location_index.find(element.second);
            return found != location_index.end() && found->second.explicit_entry;
        },
        error);
}

std::vector<std::shared_ptr<Technology>> Vtz6Stream::load_technology(const std::string& name,
                                                                     const std::string& version,
                                                                     ErrorHandler& error) {
    if (mode != read_mode) {
        error.set_error("VtzStream in write mode: cannot load technology from it.");
        return {};
    }
    return load_listed<Technology>(
        *this, technology_index, LegacyTypeCode::Technology,
        [&](const auto& element) {
            // Both the name and the version must match exactly.
            return element.first.first == name && element.first.second == version;
        },
        error);
}

}  // namespace ostra
