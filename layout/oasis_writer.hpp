#pragma once

#include "component/export.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "layout/raw_deflater.hpp"
#include "layout/stream.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostra {
class Component;
}

namespace ostra::layout {

// Longest name or string an OASIS export writes.
inline constexpr uint64_t oasis_string_bound = 67108864;
// Uncompressed plus compressed bytes of all CBLOCKs of one file.
inline constexpr uint64_t oasis_cblock_work_bound = 536870912;

// Owners of PROPERTY records, which decide the reserved names that are dropped.
enum OasPropertyOwner : int { oas_owner_file = 0, oas_owner_cell = 1, oas_owner_element = 2 };

// A modal variable of the cell being written: whether it is defined, and its value.
struct OasModal {
    bool defined = false;
    uint64_t value = 0;

    // True when value must be written (undefined or different), which then defines it.
    bool change(uint64_t new_value) {
        if (defined && value == new_value) return false;
        defined = true;
        value = new_value;
        return true;
    }
};

// String tables: byte-wise ordered strings and their reference numbers.
using OasNameTable = std::map<std::string, uint64_t>;

// State of one OASIS export. The record writers take their target stream as an argument, so the
// same state serves the file and the in-memory cell bodies.
struct OasWriter {
    OasWriter(OutputStream& output, const ExportList& export_list, const ExportMap& export_map,
              bool paths_to_polygons, uint8_t compression_level,
              std::shared_ptr<Properties> library_properties, ErrorHandler& error);

    OutputStream& output;
    const ExportList& export_list;
    const ExportMap& export_map;
    bool paths_to_polygons;
    uint8_t compression_level;
    std::shared_ptr<Properties> library_properties;
    ErrorHandler& error;
    // The grid of the file (current_grid() when the writer is made), in coordinate units.
    int64_t grid;

    OasModal layer;
    OasModal datatype;
    OasModal textlayer;
    OasModal texttype;
    OasModal textstring;
    OasModal placement_cell;

    std::unordered_map<const Component*, uint64_t> cell_index;
    // The cell names as checked, in export-list order; the CELLNAME table is written from them.
    std::vector<std::string> cell_names;
    OasNameTable textstrings;
    OasNameTable propnames;
    OasNameTable propstrings;
    // CELLNAME, TEXTSTRING, PROPNAME, PROPSTRING, LAYERNAME, XNAME; 0 for a table not written.
    std::array<uint64_t, 6> table_offsets{};
    // Scratch space of the element writers, kept between elements.
    std::vector<int32_t> steps;
    uint64_t cblock_work = 0;
    // The compressor of the cell bodies, kept from cell to cell.
    RawDeflater deflater;
    // The compressor of a long cell body, fed in parts while the body is encoded.
    RawDeflater part_deflater;
    // A cell body in memory that holds spill_bytes or more hands itself to spill between two
    // records; spill may take the bytes away (long bodies are compressed in parts as they are
    // encoded). Unset: bodies stay whole.
    uint64_t spill_bytes = std::numeric_limits<uint64_t>::max();
    std::function<void(MemoryOutputStream&)> spill;

    // Clears the modal variables (before every cell).
    void reset_modal();
};

// Writes the components and everything they reach as one OASIS file (database unit: one grid
// step, the grid in force once the export is prepared). Cells go into raw-DEFLATE CBLOCKs unless
// compression_level is 0; all names and strings go into strict tables after the last cell. False
// with the error in the handler, or without one when the pre-export function refused; a failure
// after the file was opened leaves it partial.
//
// The components are read only outside byte_work: cells are encoded into memory a few MiB at a
// time, and each such batch is then compressed and written to the file (and, after the last one,
// the tables and END) through byte_work, which may release the caller's lock meanwhile. A cell is
// encoded whole, so it is written as it was at one moment.
bool write_oasis_file(const std::string& path,
                      const std::vector<std::shared_ptr<Component>>& components,
                      bool paths_to_polygons, uint8_t compression_level,
                      std::shared_ptr<Properties> library_properties,
                      const PreExportFunction& pre_export, ErrorHandler& error,
                      const ByteWorkRunner& byte_work = {});

// A string of at most oasis_string_bound bytes with its length in front; a longer one stores
// "<context> exceeds the configured size bound" before anything is written.
bool write_oasis_string(OasWriter& writer, OutputStream& stream, const std::string& value,
                        std::string_view context);

// Kind 'n': non-empty, bytes 0x21 to 0x7E; kind 'a': bytes 0x20 to 0x7E. Failures are plain
// messages starting with the context.
bool check_oasis_string(OasWriter& writer, const std::string& value, char kind,
                        std::string_view context);

// The standard property names dropped for an owner kind (file or cell); elements keep all names.
bool is_reserved_property_name(const std::string& name, int owner);

// Adds the names (checked) and string values of the kept properties to the two tables;
// null properties add nothing.
bool collect_property_strings(OasWriter& writer, const Properties* properties, int owner,
                              OasNameTable& propnames, OasNameTable& propstrings);

// Records of one name table in key order, with its offset noted in the slot; an empty table
// writes nothing and keeps the offset 0.
bool write_oasis_name_table(OasWriter& writer, const OasNameTable& table, uint8_t record_type,
                            size_t offset_slot, std::string_view context);

// Visit state of a component in the cycle search.
enum class OasVisit : uint8_t { fresh, on_stack, done };

// Searches the references below component (targets replaced by their export versions; empty
// arrays skipped) for a component met again while still being visited; states persist between
// calls so that each component is searched once.
bool find_reference_cycle(const Component& component, const ExportMap& export_map,
                          std::unordered_map<const Component*, OasVisit>& states,
                          const Component*& cycle);

}  // namespace ostra::layout
