#pragma once

#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/properties.hpp"
#include "layout/compact_builder.hpp"
#include "layout/event_sink.hpp"
#include "layout/exact_rational.hpp"
#include "layout/oasis_modal_state.hpp"
#include "layout/oasis_reader_input.hpp"
#include "layout/stream.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ostra::layout {

// Where one OASIS record was read. For a record inside a CBLOCK, position is the CBLOCK's file
// offset and stream_position the record's offset in the decompressed data.
struct OasRecordContext {
    uint64_t record_id = 35;  // 35 when the ID itself could not be read
    uint64_t position = 0;
    bool in_cblock = false;
    uint64_t stream_position = 0;
    uint64_t cblock_position = 0;
};

// One OASIS name table (CELLNAME, TEXTSTRING, PROPNAME, PROPSTRING or XNAME) as it is read.
struct NameTable {
    std::string name;
    bool unique_values = true;
    uint32_t mode = 0;   // 0 before the first record, 1 implicit, 2 explicit
    uint64_t count = 0;  // records so far; the number of the next implicit record
    std::unordered_map<uint64_t, std::string> entries;
    std::unordered_map<std::string, uint64_t> values;
    // Placeholder names handed out for numbers used before their record.
    std::unordered_map<uint64_t, std::string> forward;
};

// Reads one OASIS 1.0 file front to back and sends its contents to an event receiver (coordinates
// in the file's database units). Names used by reference number before their name record arrive
// as placeholder names ("VELTRANE_OAS_<table>_<n>_<number>") that the final rename_cells replaces.
// Every failure stores one error in the handler, prefixed by the source name and the record
// (name, ID, byte position, and the CBLOCK position and decompressed offset for a record inside a
// CBLOCK); events sent before the failure stay sent. Lives for one parse_start call.
class OasReader {
public:
    // source: the file stream, at byte 0 (bytes format detection looked at may sit in its
    // look-ahead). library_properties receives the properties of the file itself.
    OasReader(InputStream& source, std::string source_name,
              std::shared_ptr<Properties>* library_properties, detail::EventSink* sink,
              ErrorHandler* errors);

    // Reads the magic, START, every record and END, then resolves names and properties and sends
    // set_cell_properties, rename_cells and finish. True on success.
    bool parse_start();

private:
    using TargetFunction = std::function<bool(std::shared_ptr<Properties>)>;

    // A polygon or box event waiting for its properties, held as plain data (the common case).
    struct PendingPolygon {
        uint64_t cell = 0;
        bool is_box = false;
        Layer layer;
        std::vector<LayoutPoint> points;
        LayoutRepetition repetition;
        uint64_t position = 0;
    };

    // The element or record that the following PROPERTY records attach to: a polygon event when
    // is_polygon is set, else the function.
    struct PendingTarget {
        bool has_target = false;
        OasRecordContext context;
        std::shared_ptr<Properties> properties;
        TargetFunction function;
        bool is_polygon = false;
        PendingPolygon polygon;
    };

    struct CellEntry {
        uint64_t cell_id;
        std::string name;
        std::shared_ptr<Properties> properties;
        uint64_t ordinal;
    };

    struct CellnameEntry {
        std::string name;
        std::shared_ptr<Properties> properties;
        uint64_t ordinal;
    };

    // Frame, tables and validation.
    bool parse_records(InputStream& stream, bool in_cblock, uint64_t cblock_position);
    bool parse_end(OasRecordContext context);
    bool parse_cblock(InputStream& stream, const OasRecordContext& context);
    bool parse_name(InputStream& stream, const OasRecordContext& context);
    bool parse_name_record(InputStream& stream, const OasRecordContext& context);
    bool parse_layername(InputStream& stream);
    bool read_table_offsets(InputStream& stream);
    bool add_table_entry(NameTable& table, bool implicit, uint64_t number,
                         const std::string& value);
    bool report_record_error(const OasRecordContext& context, const std::string& message);
    bool report_handler_error(const OasRecordContext& context);
    bool read_name_string(InputStream& stream, char kind, std::string& output,
                          std::string_view context);
    bool read_uint32(InputStream& stream, uint32_t& output, std::string_view context);
    bool read_unsigned(InputStream& stream, uint64_t& output, std::string_view context);
    bool read_signed(InputStream& stream, int64_t& output, std::string_view context);
    bool read_info_byte(InputStream& stream, uint8_t& info);
    bool xy_mode_record(const OasRecordContext& context, bool absolute);

    // Names and properties.
    std::string synthesize_oasis_name(NameTable& table, uint64_t number);
    std::string intern_property_string(const std::string& value);
    std::string next_reserved_suffix();
    bool parse_property(InputStream& stream, const OasRecordContext& context);
    bool read_property_values(InputStream& stream, const OasRecordContext& context,
                              uint64_t count, std::vector<PropertyScalar>& values);
    bool read_property_real(InputStream& stream, uint64_t type, double& output);
    bool install_property_target(const OasRecordContext& context, TargetFunction function);
    bool deliver_pending_properties();
    void drop_pending_target();
    bool check_table_references(const NameTable& table);
    bool resolve_end_of_file();
    static void merge_properties(std::shared_ptr<Properties>& target, const Properties* source);
    TargetFunction counting_target();

    // Modal state and repetitions.
    bool require_modal(bool defined, const char* name);
    bool read_xy(InputStream& stream, uint8_t info, uint8_t x_bit, uint8_t y_bit, int64_t& x,
                 int64_t& y);
    bool to_int64_coordinate(const BigInt& value, int64_t& destination, const char* context);
    bool to_int64_coordinate(__int128 value, int64_t& destination, const char* context);
    bool read_repetition(InputStream& stream, LayoutRepetition& destination);

    // Cell contents.
    bool parse_cell(InputStream& stream, const OasRecordContext& context);
    bool parse_placement(InputStream& stream, const OasRecordContext& context);
    bool parse_text(InputStream& stream, const OasRecordContext& context);
    bool parse_rectangle(InputStream& stream, const OasRecordContext& context);
    bool parse_polygon(InputStream& stream, const OasRecordContext& context);
    bool parse_path(InputStream& stream, const OasRecordContext& context);
    bool parse_trapezoid(InputStream& stream, const OasRecordContext& context);
    bool parse_ctrapezoid(InputStream& stream, const OasRecordContext& context);
    bool parse_circle(InputStream& stream, const OasRecordContext& context);
    bool translate_point_list(const std::vector<LayoutPoint>& points, int64_t x, int64_t y,
                              std::vector<LayoutPoint>& destination);
    bool require_cell(const OasRecordContext& context, const char* record_name);
    bool read_layer_fields(InputStream& stream, uint8_t info);
    // Installs the target that sends one polygon event.
    bool install_polygon_target(const OasRecordContext& context, bool is_box,
                                std::vector<LayoutPoint>&& points, LayoutRepetition&& repetition);

    OasPhysicalInput physical;
    std::string source_name;
    std::shared_ptr<Properties>* library_properties;
    detail::EventSink* sink;
    ErrorHandler* errors;
    ExactRational scale;
    OasModalState modal;
    PendingTarget pending_target;
    OasRecordContext end_context;
    NameTable cellname_table;
    NameTable textstring_table;
    NameTable propname_table;
    NameTable propstring_table;
    NameTable xname_table;
    std::unordered_map<std::string, std::string> renames;
    std::unordered_map<std::string, std::string> interned_strings;
    std::vector<CellEntry> cell_records;
    std::vector<CellnameEntry> cellname_records;
    std::vector<std::shared_ptr<Properties>> property_sets;
    std::unordered_map<const Properties*, std::vector<std::pair<std::string, PropertyValue>>>
        pending_entries;
    std::vector<std::pair<uint64_t, uint8_t>> propstring_uses;
    std::pair<uint64_t, uint64_t> table_offsets[6] = {};
    uint64_t name_counter = 0;
    uint64_t string_bytes = 0;
    uint64_t property_count = 0;
    uint64_t property_value_count = 0;
    uint64_t cblock_bytes = 0;
    uint64_t record_ordinal = 0;
    uint64_t current_cell = 0;
    bool in_cell = false;
    bool offsets_in_end = false;
    bool end_seen = false;
    uint64_t ignored_name_properties = 0;
};

// Loads an OASIS file into components by unique cell name: the OASIS branch of load_layout_file,
// over the stream format detection looked at. All or nothing: on failure the map is empty and the
// handler holds the error; a file without cells gives an empty map without error. Warnings of the
// reader and the builder arrive as one joined warning after a success.
ComponentMap load_oasis(InputStream& stream, const std::string& path,
                        std::shared_ptr<Properties>& library_properties,
                        std::shared_ptr<Technology> technology,
                        const std::unordered_set<Layer>& layers,
                        const std::vector<std::string>& cell_names, bool compact,
                        const std::string& temp_dir, ErrorHandler& error);

}  // namespace ostra::layout
