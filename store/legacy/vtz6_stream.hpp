#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/codec/vtz_stream.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"

namespace ostra {

class Reference;
struct ElectricalSpec;
struct VirtualConnection;

// One location of a legacy stream: its table data and, once read, its object.
struct LegacyIndexEntry {
    // The object read from this location; null until a read succeeds. Electrical specifications
    // (code 17) are not core objects and are kept apart.
    std::shared_ptr<BaseType> object;
    std::shared_ptr<ElectricalSpec> electrical_spec;
    // LegacyTypeCode of the location: 13 for component table entries, 3 for technology table
    // entries, 0 elsewhere; the code the object was read with once it is read.
    uint8_t kind = 0;
    // The table entry's flag: stored on request rather than as a dependency.
    bool explicit_entry = false;
    // Set while the record is being read, so that a record reaching itself is refused.
    bool reading = false;
    // Set when the record could not be read: it is not read again, and every later request gets
    // `failure` again (empty when the record gave no object without a message).
    bool failed = false;
    std::string failure;
    // Names of the table entry (empty outside the tables; `version` only for technologies).
    std::string name;
    std::string version;
};

struct NameVersionHash {
    std::size_t operator()(const std::pair<std::string, std::string>& key) const noexcept {
        std::size_t a = std::hash<std::string>{}(key.first);
        return a ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) +
                    (a >> 2));
    }
};

// Read-only stream of vtz files of format versions 1 to 6: a 26-byte header, grid and tolerance,
// object records at their locations, and a table section listing the components and technologies
// by name. Construction reads the header and the tables; names are answered from the tables and
// objects are read on first request, each location once per stream (see legacy_object.hpp).
class Vtz6Stream : public AbstractVtzStream {
  public:
    // Deepest nesting of record reads; a deeper file is refused as damaged.
    static constexpr int max_read_depth = 512;

    // Defaults, with the file's grid (at least 4) and tolerance.
    ConfigData config;
    std::unordered_map<uint64_t, LegacyIndexEntry> location_index;
    // One element per table entry, duplicates kept.
    std::unordered_multimap<std::string, uint64_t> component_index;
    std::unordered_multimap<std::pair<std::string, std::string>, uint64_t, NameVersionHash>
        technology_index;
    // The connection lists of the reference records read so far, by reference: the old format
    // kept a component's virtual connections on its references.
    std::unordered_map<const Reference*, std::shared_ptr<std::vector<VirtualConnection>>>
        reference_connections;
    // Nesting of record reads in progress (see max_read_depth).
    int read_depth = 0;

    // Over a caller's byte stream (the header must start at offset 0). Every caller passes mode 0;
    // in another mode nothing is read. Header and table failures go into `error`.
    Vtz6Stream(std::shared_ptr<std::iostream> io, int32_t mode, ErrorHandler& error);
    Vtz6Stream(const std::string& path, int32_t mode, ErrorHandler& error);
    // Closes with a private handler whose messages are dropped.
    ~Vtz6Stream() override;

    // Marks the stream closed ("File I/O error." when the byte stream has failed). The tables and
    // the objects read stay, so names and loads still answer.
    void close(ErrorHandler& error) override;

    // From the tables; nothing is read and nothing is reported.
    std::set<std::string> component_names(bool only_explicit, ErrorHandler& error) override;
    std::set<std::pair<std::string, std::string>> technology_names(bool only_explicit,
                                                                   ErrorHandler& error) override;
    // Every (or every explicit) table entry; an entry that cannot be read is left out (its message
    // in `error`) and the others are still loaded. Refused in write mode.
    std::vector<std::shared_ptr<Component>> load_components(bool only_explicit,
                                                            ErrorHandler& error) override;
    // Every table entry of that name, explicit or not.
    std::vector<std::shared_ptr<Component>> load_component(const std::string& name,
                                                           ErrorHandler& error) override;
    std::vector<std::shared_ptr<Technology>> load_technologies(bool only_explicit,
                                                               ErrorHandler& error) override;
    std::vector<std::shared_ptr<Technology>> load_technology(const std::string& name,
                                                             const std::string& version,
                                                             ErrorHandler& error) override;

  private:
    void read_header(ErrorHandler& error);
    void read_tables();
};

}  // namespace ostra
