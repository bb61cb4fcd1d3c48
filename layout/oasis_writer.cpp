#include "layout/oasis_writer.hpp"

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "core/interrupt.hpp"
#include "geometry/label.hpp"
#include "layout/exact_rational.hpp"
#include "layout/oasis_cell_writer.hpp"
#include "layout/oasis_integer.hpp"
#include "layout/oasis_real.hpp"

#include <algorithm>
#include <limits>

namespace ostra::layout {

namespace {

constexpr uint8_t record_end = 2;
constexpr uint8_t record_start = 1;
constexpr uint8_t record_cellname = 4;
constexpr uint8_t record_textstring = 6;
constexpr uint8_t record_propname = 8;
constexpr uint8_t record_propstring = 10;
constexpr uint8_t record_cell = 13;
constexpr uint8_t record_cblock = 34;
constexpr uint64_t end_record_size = 256;
// Cells are encoded until their bodies reach this many bytes, then written as one batch. Small
// enough for the bytes to be still in cache when they are compressed and written.
constexpr uint64_t cell_batch_bytes = uint64_t{1} << 20;

bool put_byte(OutputStream& stream, uint8_t value, ErrorHandler& error, const char* context) {
    return stream.write_counted(&value, 1, error, context);
}

// The CBLOCK of a body of size bytes, compressed by deflater.
bool write_cblock(OasWriter& writer, const RawDeflater& deflater, uint64_t size,
                  ErrorHandler& error) {
    uint64_t work = writer.cblock_work + size + deflater.size();
    if (work > oasis_cblock_work_bound || work < writer.cblock_work) {
        error.set_error("OASIS CBLOCK exceeds the configured work bound");
        return false;
    }
    writer.cblock_work = work;
    OutputStream& out = writer.output;
    return put_byte(out, record_cblock, error, "OASIS CBLOCK record") &&
           write_oasis_unsigned(out, 0, error, "OASIS compression type") &&
           write_oasis_unsigned(out, size, error, "OASIS uncompressed size") &&
           write_oasis_unsigned(out, deflater.size(), error, "OASIS compressed size") &&
           out.write_counted(deflater.data(), deflater.size(), error, "OASIS CBLOCK data");
}

// What a handler holds at one point of an export, so that the handler can be put back there.
struct HandlerMark {
    int level = ErrorHandler::clean;
    std::string message;
    size_t warnings = 0;
};

HandlerMark mark_of(const ErrorHandler& error) {
    return {error.level, error.message, error.warnings.size()};
}

void restore(ErrorHandler& error, const HandlerMark& mark) {
    error.level = mark.level;
    error.message = mark.message;
    error.warnings.resize(mark.warnings);
}

// A cell encoded ahead of its output: its body in the batch's bytes, and the handler as it was
// before and after the encoding. A long body is compressed in parts while it is encoded (spilled);
// the batch then holds its last part only.
struct EncodedCell {
    uint64_t index = 0;
    bool encoded = false;  // false: the encoding failed, only the CELL record is due
    bool spilled = false;  // its first parts are in the writer's part_deflater
    size_t begin = 0;
    size_t end = 0;
    uint64_t size = 0;  // of the whole body
    HandlerMark before;
    HandlerMark after;
};

// Cells encoded one after the other into one buffer, which keeps its memory from batch to batch.
struct CellBatch {
    MemoryOutputStream bodies;
    std::vector<EncodedCell> cells;
    // The first failure to compress a part of a spilled body; reported where the whole body's
    // compression would have failed, when its cell is written.
    ErrorHandler spill_error;
};

// Lets the cell being encoded into the batch hand its body so far to the part compressor (as
// byte work) whenever it reaches the batch size, so that a long body is never held whole.
void spill_long_bodies(OasWriter& writer, CellBatch& batch, const ByteWorkRunner& byte_work) {
    writer.spill = [&writer, &batch, &byte_work](MemoryOutputStream& bodies) {
        EncodedCell& cell = batch.cells.back();
        std::vector<uint8_t>& bytes = bodies.bytes;
        if (!batch.spill_error.failed())
            run_byte_work(byte_work, [&] {
                ErrorHandler& error = batch.spill_error;
                if (cell.spilled || writer.part_deflater.begin(error))
                    writer.part_deflater.add(bytes.data() + cell.begin, bytes.size() - cell.begin,
                                             false, error);
            });
        cell.spilled = true;
        bytes.resize(cell.begin);
    };
}

// Encodes the cells from next on until their bodies reach the batch size or a cell fails, which
// ends the batch with its error in the handler (and returns false). Byte positions in messages
// count from the start of each cell's body.
bool encode_batch(OasWriter& writer, size_t& next, CellBatch& batch) {
    std::vector<uint8_t>& bytes = batch.bodies.bytes;
    bytes.clear();
    batch.cells.clear();
    batch.spill_error = ErrorHandler{};
    // A spilled cell ends its batch: the part compressor holds its body until it is written.
    while (next < writer.export_list.size() && bytes.size() < cell_batch_bytes &&
           (batch.cells.empty() || !batch.cells.back().spilled)) {
        EncodedCell& cell = batch.cells.emplace_back();
        cell.index = next;
        cell.before = mark_of(writer.error);
        const Component& component = *writer.export_list[next++];
        writer.reset_modal();
        batch.bodies.byte_count = 0;
        cell.begin = bytes.size();
        if (writer.spill) writer.spill_bytes = cell.begin + cell_batch_bytes;
        if (!write_oasis_properties(writer, batch.bodies, component.properties.get(),
                                    oas_owner_cell) ||
            !write_oasis_cell_body(writer, batch.bodies, component))
            return false;
        cell.encoded = true;
        cell.end = bytes.size();
        cell.size = batch.bodies.byte_count;
        cell.after = mark_of(writer.error);
    }
    return true;
}

// Where writing a batch stopped: the cell, and whether at its CELL record (before its encoding
// in the order of the file) or at its body.
struct BatchStop {
    size_t cell = 0;
    bool at_record = false;
};

// Writes each cell of the batch: its CELL record, then its body as it is or as a CBLOCK; a cell
// whose encoding failed gets its CELL record only. Touches only the batch, the file stream, the
// CBLOCK work counter and error.
bool write_batch(OasWriter& writer, const CellBatch& batch, ErrorHandler& error,
                 BatchStop& stop) {
    OutputStream& out = writer.output;
    for (size_t i = 0; i < batch.cells.size(); ++i) {
        const EncodedCell& cell = batch.cells[i];
        stop = {i, true};
        if (stop_for_interrupt(error) || !put_byte(out, record_cell, error, "OASIS CELL record") ||
            !write_oasis_unsigned(out, cell.index, error, "OASIS CELL reference"))
            return false;
        if (!cell.encoded) return true;
        stop.at_record = false;
        const uint8_t* body = batch.bodies.bytes.data() + cell.begin;
        const uint64_t size = cell.end - cell.begin;
        if (cell.spilled) {
            if (batch.spill_error.failed()) {
                error.set_error(batch.spill_error.message);
                return false;
            }
            if (!writer.part_deflater.add(body, size, true, error) ||
                !write_cblock(writer, writer.part_deflater, cell.size, error))
                return false;
            continue;
        }
        if (size == 0) continue;
        if (writer.compression_level == 0
                ? !out.write_counted(body, size, error, "OASIS cell body")
                : !(writer.deflater.compress(body, size, error) &&
                    write_cblock(writer, writer.deflater, size, error)))
            return false;
    }
    return true;
}

bool write_start(OasWriter& writer) {
    ErrorHandler& error = writer.error;
    OutputStream& out = writer.output;
    ExactRational unit;
    if (!put_byte(out, record_start, error, "OASIS START record") ||
        !write_oasis_string(writer, out, "1.0", "OASIS version") ||
        !make_rational(BigInt(100000), BigInt(writer.grid), unit, error, "OASIS unit"))
        return false;
    unsigned type = unit.denominator == 1 ? oasis_real_positive_integer : oasis_real_positive_ratio;
    return write_oasis_real(out, unit, type, error) &&
           write_oasis_unsigned(out, 1, error, "OASIS offset-table flag");
}

bool write_end(OasWriter& writer) {
    ErrorHandler& error = writer.error;
    MemoryOutputStream end;
    if (!put_byte(end, record_end, error, "OASIS END record")) return false;
    for (uint64_t offset : writer.table_offsets)
        if (!write_oasis_unsigned(end, 1, error, "OASIS table strict-mode flag") ||
            !write_oasis_unsigned(end, offset, error, "OASIS table offset"))
            return false;
    const uint64_t used = end.bytes.size();
    int64_t padding = -1;
    for (uint64_t p = 0; p <= 255; ++p) {
        uint64_t length_size = p < 128 ? 1 : 2;
        if (used + length_size + p + 1 == end_record_size) {
            padding = static_cast<int64_t>(p);
            break;
        }
    }
    if (padding < 0) {
        error.set_error("Unable to construct the 256-byte OASIS END record");
        return false;
    }
    std::vector<uint8_t> zeros(static_cast<size_t>(padding), 0);
    if (!write_oasis_unsigned(end, static_cast<uint64_t>(padding), error,
                              "OASIS END padding length") ||
        !end.write_counted(zeros.data(), zeros.size(), error, "OASIS END padding") ||
        !write_oasis_unsigned(end, 0, error, "OASIS validation scheme"))
        return false;
    if (end.bytes.size() != end_record_size) {
        error.set_error("OASIS END record is not exactly 256 bytes");
        return false;
    }
    return writer.output.write_counted(end.bytes.data(), end.bytes.size(), error,
                                       "OASIS END record");
}

// Tables of every name and string, numbered in byte order; nothing is written yet.
bool build_tables(OasWriter& writer) {
    for (uint64_t i = 0; i < writer.export_list.size(); ++i) {
        const Component& component = *writer.export_list[i];
        if (!check_oasis_string(writer, component.name, 'n', "OASIS cell name")) return false;
        writer.cell_index.emplace(&component, i);
        writer.cell_names.push_back(component.name);
        if (!collect_property_strings(writer, component.properties.get(), oas_owner_cell,
                                      writer.propnames, writer.propstrings))
            return false;
        for (const auto& [layer, structures] : component.structures)
            for (size_t s = 0; s < structures.size(); ++s) {
                if (stop_for_interrupt(writer.error)) return false;
                fetch_ahead(structures, s);
                const auto& structure = structures[s];
                if (structure && !collect_property_strings(writer, structure->properties.get(),
                                                           oas_owner_element, writer.propnames,
                                                           writer.propstrings))
                    return false;
            }
        for (const auto& [layer, labels] : component.labels)
            for (const auto& label : labels) {
                if (!label) continue;
                if (!check_oasis_string(writer, label->text, 'a', "OASIS text") ||
                    !collect_property_strings(writer, label->properties.get(), oas_owner_element,
                                              writer.propnames, writer.propstrings))
                    return false;
                writer.textstrings.emplace(label->text, 0);
            }
        for (const auto& reference : component.references)
            if (stop_for_interrupt(writer.error) ||
                (reference && !collect_property_strings(writer, reference->properties.get(),
                                                        oas_owner_element, writer.propnames,
                                                        writer.propstrings)))
                return false;
    }
    if (!collect_property_strings(writer, writer.library_properties.get(), oas_owner_file,
                                  writer.propnames, writer.propstrings))
        return false;
    for (OasNameTable* table : {&writer.textstrings, &writer.propnames, &writer.propstrings}) {
        uint64_t number = 0;
        for (auto& entry : *table) entry.second = number++;
    }
    return true;
}

bool check_cycles(const ExportList& list, const ExportMap& map, ErrorHandler& error) {
    std::unordered_map<const Component*, OasVisit> states;
    for (const auto& component : list) {
        if (stop_for_interrupt(error)) return false;
        const Component* cycle = nullptr;
        if (component && find_reference_cycle(*component, map, states, cycle)) {
            error.set_error(
                "OASIS export does not support reference cycles involving component '" +
                cycle->name + "'");
            return false;
        }
    }
    return true;
}

// The CELLNAME, TEXTSTRING, PROPNAME and PROPSTRING tables, END and the flush; reads only the
// writer's own tables and names.
bool write_tables_and_end(OasWriter& writer) {
    OutputStream& out = writer.output;
    ErrorHandler& error = writer.error;
    if (!writer.cell_names.empty()) {
        writer.table_offsets[0] = out.byte_count;
        for (uint64_t i = 0; i < writer.cell_names.size(); ++i)
            if (!put_byte(out, record_cellname, error, "OASIS CELLNAME record") ||
                !write_oasis_string(writer, out, writer.cell_names[i], "OASIS CELLNAME string") ||
                !write_oasis_unsigned(out, i, error, "OASIS CELLNAME reference"))
                return false;
    }
    return write_oasis_name_table(writer, writer.textstrings, record_textstring, 1,
                                  "OASIS TEXTSTRING") &&
           write_oasis_name_table(writer, writer.propnames, record_propname, 2,
                                  "OASIS PROPNAME") &&
           write_oasis_name_table(writer, writer.propstrings, record_propstring, 3,
                                  "OASIS PROPSTRING") &&
           write_end(writer) && out.flush(error);
}

}  // namespace

OasWriter::OasWriter(OutputStream& output, const ExportList& export_list,
                     const ExportMap& export_map, bool paths_to_polygons,
                     uint8_t compression_level, std::shared_ptr<Properties> library_properties,
                     ErrorHandler& error)
    : output(output),
      export_list(export_list),
      export_map(export_map),
      paths_to_polygons(paths_to_polygons),
      compression_level(compression_level),
      library_properties(std::move(library_properties)),
      error(error),
      grid(current_grid()),
      deflater(compression_level),
      part_deflater(compression_level) {}

void OasWriter::reset_modal() {
    layer = datatype = textlayer = texttype = textstring = placement_cell = OasModal{};
}

bool write_oasis_string(OasWriter& writer, OutputStream& stream, const std::string& value,
                        std::string_view context) {
    if (value.size() > oasis_string_bound) {
        writer.error.set_error(std::string(context) + " exceeds the configured size bound");
        return false;
    }
    return write_oasis_string(stream, value, writer.error, context);
}

bool check_oasis_string(OasWriter& writer, const std::string& value, char kind,
                        std::string_view context) {
    if (kind == 'n' && value.empty()) {
        writer.error.set_error(std::string(context) + " must not be empty");
        return false;
    }
    const unsigned char low = kind == 'n' ? 0x21 : 0x20;
    for (unsigned char c : value)
        if (c < low || c > 0x7E) {
            writer.error.set_error(std::string(context) + " contains characters outside the OASIS " + kind +
                                   "-string range");
            return false;
        }
    return true;
}

bool is_reserved_property_name(const std::string& name, int owner) {
    static const char* const file_names[] = {
        "S_TOP_CELL",          "S_MAX_STRING_LENGTH",        "S_BOUNDING_BOXES_AVAILABLE",
        "S_MAX_SIGNED_INTEGER_WIDTH", "S_MAX_UNSIGNED_INTEGER_WIDTH", "S_POLYGON_MAX_VERTICES",
        "S_PATH_MAX_VERTICES"};
    static const char* const cell_names[] = {"S_BOUNDING_BOX", "S_CELL_OFFSET"};
    if (owner == oas_owner_file)
        return std::any_of(std::begin(file_names), std::end(file_names),
                           [&](const char* reserved) { return name == reserved; });
    if (owner == oas_owner_cell)
        return std::any_of(std::begin(cell_names), std::end(cell_names),
                           [&](const char* reserved) { return name == reserved; });
    return false;
}

bool collect_property_strings(OasWriter& writer, const Properties* properties, int owner,
                              OasNameTable& propnames, OasNameTable& propstrings) {
    if (!properties) return true;
    for (const auto& [name, values] : properties->entries) {
        if (is_reserved_property_name(name, owner)) continue;
        if (!check_oasis_string(writer, name, 'n', "OASIS property name")) return false;
        propnames.emplace(name, 0);
        for (const PropertyValue& value : values) {
            if (const auto* text = std::get_if<std::string>(&value)) {
                propstrings.emplace(*text, 0);
            } else if (const auto* array = std::get_if<std::vector<PropertyScalar>>(&value)) {
                for (const PropertyScalar& element : *array)
                    if (const auto* item = std::get_if<std::string>(&element))
                        propstrings.emplace(*item, 0);
            }
        }
    }
    return true;
}

bool write_oasis_name_table(OasWriter& writer, const OasNameTable& table, uint8_t record_type,
                            size_t offset_slot, std::string_view context) {
    if (table.empty()) return true;
    OutputStream& out = writer.output;
    writer.table_offsets[offset_slot] = out.byte_count;
    const std::string record_context = std::string(context) + " record";
    const std::string string_context = std::string(context) + " string";
    const std::string reference_context = std::string(context) + " reference";
    for (const auto& [key, number] : table)
        if (!out.write_counted(&record_type, 1, writer.error, record_context) ||
            !write_oasis_string(writer, out, key, string_context) ||
            !write_oasis_unsigned(out, number, writer.error, reference_context))
            return false;
    return true;
}

bool find_reference_cycle(const Component& component, const ExportMap& export_map,
                          std::unordered_map<const Component*, OasVisit>& states,
                          const Component*& cycle) {
    // Depth-first search with an explicit stack, so that deep hierarchies cannot exhaust the
    // call stack: each frame is a component and the index of its next reference.
    auto state_of = [&](const Component* c) {
        auto found = states.find(c);
        return found == states.end() ? OasVisit::fresh : found->second;
    };
    if (state_of(&component) == OasVisit::done) return false;
    if (state_of(&component) == OasVisit::on_stack) {
        cycle = &component;
        return true;
    }
    std::vector<std::pair<const Component*, size_t>> stack{{&component, 0}};
    states[&component] = OasVisit::on_stack;
    while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next == current->references.size()) {
            states[current] = OasVisit::done;
            stack.pop_back();
            continue;
        }
        const auto& reference = current->references[next++];
        if (!reference || !reference->component || reference->repetition.columns == 0 ||
            reference->repetition.rows == 0)
            continue;
        const Component* target = reference->component.get();
        auto mapped = export_map.find(target);
        if (mapped != export_map.end() && mapped->second) target = mapped->second.get();
        OasVisit state = state_of(target);
        if (state == OasVisit::done) continue;
        if (state == OasVisit::on_stack) {
            cycle = target;
            return true;
        }
        states[target] = OasVisit::on_stack;
        stack.emplace_back(target, 0);
    }
    return false;
}

bool write_oasis_file(const std::string& path,
                      const std::vector<std::shared_ptr<Component>>& components,
                      bool paths_to_polygons, uint8_t compression_level,
                      std::shared_ptr<Properties> library_properties,
                      const PreExportFunction& pre_export, ErrorHandler& error,
                      const ByteWorkRunner& byte_work) {
    if (compression_level >= 10) {
        error.set_error("OASIS compression level must be between 0 and 9");
        return false;
    }
    ExportList list;
    ExportMap map;
    if (!prepare_export_components(components, list, map, pre_export, error)) return false;
    if (!check_cycles(list, map, error)) return false;
    // One grid and tolerance for the whole file, whatever is set while the file is written.
    const ConfigSnapshot snapshot{current_grid(), current_tolerance()};
    const ConfigSnapshotScope snapshot_scope(snapshot);

    // The tables are built against a stream that is not open yet: nothing touches the file
    // system before every name has passed its checks.
    MemoryOutputStream unused;
    OasWriter tables(unused, list, map, paths_to_polygons, compression_level,
                     std::move(library_properties), error);
    if (!build_tables(tables)) return false;

    FileOutputStream file(path, error);
    if (!file.is_open()) return false;
    OasWriter writer(file, list, map, paths_to_polygons, compression_level,
                     std::move(tables.library_properties), error);
    writer.cell_index = std::move(tables.cell_index);
    writer.cell_names = std::move(tables.cell_names);
    writer.textstrings = std::move(tables.textstrings);
    writer.propnames = std::move(tables.propnames);
    writer.propstrings = std::move(tables.propstrings);

    static const uint8_t magic[] = {'%', 'S', 'E', 'M', 'I', '-', 'O', 'A', 'S',
                                    'I', 'S', '\r', '\n'};
    if (!file.write_counted(magic, sizeof(magic), error, "OASIS magic") || !write_start(writer) ||
        !write_oasis_properties(writer, file, writer.library_properties.get(), oas_owner_file))
        return false;
    size_t next = 0;
    CellBatch batch;
    if (compression_level > 0) spill_long_bodies(writer, batch, byte_work);
    for (;;) {
        const bool encoded = encode_batch(writer, next, batch);
        const bool last = encoded && next == list.size();
        ErrorHandler batch_error;
        BatchStop stop;
        bool written = false;
        bool finished = false;
        run_byte_work(byte_work, [&] {
            written = write_batch(writer, batch, batch_error, stop);
            if (written && last) finished = write_tables_and_end(writer) && file.commit(error);
        });
        if (!written) {
            // The cells encoded after the failed one never were, as far as the handler knows.
            const EncodedCell& cell = batch.cells[stop.cell];
            restore(error, stop.at_record ? cell.before : cell.after);
            if (batch_error.failed()) error.set_error(std::move(batch_error.message));
            return false;
        }
        if (!encoded) return false;
        if (last) return finished;
    }
}

}  // namespace ostra::layout
