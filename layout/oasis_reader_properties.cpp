/*
 * Reads OASIS PROPERTY records, attaches them to the record that came just before, and resolves
 * the names they use once the whole file has been read. A record that can carry properties
 * installs itself as the pending target. Each following PROPERTY record adds to one shared
 * Properties set for that target. The target goes to the sink or its callback only when the next
 * target is installed, or when a caller delivers it. Property strings and name-table references
 * are stored as reserved-prefix keys or placeholders, and the renames map records the real text.
 * resolve_end_of_file uses pending_entries and property_sets to rebuild every set with final
 * names, checks the references, merges CELLNAME properties into cells and hands the results to the
 * sink.
 */
#include "layout/oasis_reader.hpp"

#include "layout/oasis_integer.hpp"
#include "layout/oasis_real.hpp"

#include <algorithm>
#include <cmath>

namespace ostra::layout {

namespace {

// Limits the number of PROPERTY records over the whole read, because property_count is never reset
// here.
constexpr uint64_t max_properties = uint64_t(1) << 24;
// Limits the number of values summed over all properties, counted through property_value_count.
constexpr uint64_t max_property_values = uint64_t(1) << 24;
// Starts every placeholder and interned-string key, so that generated names stay apart from names
// the file spells out.
constexpr const char* reserved_prefix = "VELTRANE_OAS_";
// Value lists grow from this room: every value costs at least one byte of the file, so a hostile
// count cannot reserve memory that the file does not back.
constexpr uint64_t initial_value_room = 1024;

// A list with exactly one scalar becomes that scalar as a PropertyValue, so {2.5} gives 2.5. Zero
// values or two or more values stay a vector, and an empty list stays an empty vector.
PropertyValue make_property_value(std::vector<PropertyScalar> values) {
    if (values.size() == 1) {
        return std::visit([](auto&& scalar) -> PropertyValue { return scalar; },
                          std::move(values.front()));
    }
    return values;
}

// Renames only string scalars that have an entry in renames. Numbers, and strings without an
// entry, are left as they are.
void rename_scalar(PropertyScalar& scalar,
                   const std::unordered_map<std::string, std::string>& renames) {
    if (auto* text = std::get_if<std::string>(&scalar)) {
        if (auto it = renames.find(*text); it != renames.end()) *text = it->second;
    }
}

}  // namespace

// One counter serves every table and every interned string, so no two generated names can collide,
// even across tables.
std::string OasReader::next_reserved_suffix() { return std::to_string(name_counter++); }

// The forward map is checked first, so repeated references to the same undefined number share one
// placeholder. A number that already has an entry returns its real name. Otherwise a new
// placeholder is built from the prefix, the table name, the counter and the number; with the
// counter at 7 and number 3 it ends in "_7_3".
std::string OasReader::synthesize_oasis_name(NameTable& table, uint64_t number) {
    if (auto it = table.forward.find(number); it != table.forward.end()) return it->second;
    if (auto it = table.entries.find(number); it != table.entries.end()) return it->second;
    std::string placeholder = std::string(reserved_prefix) + table.name + "_" +
                              next_reserved_suffix() + "_" + std::to_string(number);
    table.forward.emplace(number, placeholder);
    return placeholder;
}

// Equal texts share one key, because interned_strings maps text to key while renames maps the key
// back to the text for resolve_end_of_file.
std::string OasReader::intern_property_string(const std::string& value) {
    if (auto it = interned_strings.find(value); it != interned_strings.end()) return it->second;
    std::string key = std::string(reserved_prefix) + "PROPERTY_STRING_" + next_reserved_suffix();
    renames.emplace(key, value);
    interned_strings.emplace(value, key);
    return key;
}

// The previous target is delivered first, so its property set is complete before later PROPERTY
// records attach elsewhere. If that delivery fails, the new target is not installed.
bool OasReader::install_property_target(const OasRecordContext& context,
                                        TargetFunction function) {
    if (!deliver_pending_properties()) return false;
    pending_target.has_target = true;
    pending_target.context = context;
    pending_target.function = std::move(function);
    return true;
}

// The cell, layer and datatype are captured now, because later records can change the modal values
// before this polygon is delivered.
bool OasReader::install_polygon_target(const OasRecordContext& context, bool is_box,
                                       std::vector<LayoutPoint>&& points,
                                       LayoutRepetition&& repetition) {
    if (!deliver_pending_properties()) return false;
    pending_target.has_target = true;
    pending_target.context = context;
    pending_target.is_polygon = true;
    PendingPolygon& polygon = pending_target.polygon;
    polygon.cell = current_cell;
    polygon.is_box = is_box;
    polygon.layer = Layer{modal.layer, modal.datatype};
    polygon.points = std::move(points);
    polygon.repetition = std::move(repetition);
    polygon.position = context.position;
    return true;
}

// has_target is cleared before the handler runs, so a failed delivery is never tried again. The
// context is copied because the error report needs it after the pending state is reset.
bool OasReader::deliver_pending_properties() {
    if (!pending_target.has_target) return true;
    pending_target.has_target = false;
    const OasRecordContext context = pending_target.context;
    std::shared_ptr<Properties> properties = std::move(pending_target.properties);
    pending_target.properties = nullptr;
    bool ok = false;
    if (pending_target.is_polygon) {
        pending_target.is_polygon = false;
        PendingPolygon& polygon = pending_target.polygon;
        // properties is null when no PROPERTY record followed this polygon.
        ok = sink->polygon(polygon.cell, polygon.is_box, polygon.layer, polygon.points,
                           polygon.repetition, properties, polygon.position);
    } else {
        TargetFunction function = std::move(pending_target.function);
        // A moved-from std::function has an unspecified state, so it is reset to keep the slot
        // empty.
        pending_target.function = nullptr;
        ok = function(std::move(properties));
    }
    if (ok) return true;
    return report_handler_error(context);
}

// Discards the target without calling the sink. A property set it already created stays in
// property_sets and is still rebuilt at end of file.
void OasReader::drop_pending_target() {
    pending_target.has_target = false;
    pending_target.is_polygon = false;
    pending_target.properties = nullptr;
    pending_target.function = nullptr;
}

// Types 0 to 5 are read as exact integer, reciprocal or ratio values, and odd types are negative.
// Larger types are IEEE bit patterns. All values pass through an exact rational before becoming a
// double, so type 3 with n = 4 gives -1/4, or -0.25.
bool OasReader::read_property_real(InputStream& stream, uint64_t type, double& output) {
    ExactRational exact;
    BigInt numerator, denominator = 1;
    if (type <= 1) {
        uint64_t n = 0;
        if (!read_unsigned(stream, n, "OASIS property integer real")) return false;
        numerator = n;
    } else if (type <= 3) {
        uint64_t n = 0;
        if (!read_unsigned(stream, n, "OASIS property reciprocal real")) return false;
        if (n == 0) {
            errors->set_error("OASIS property reciprocal has a zero denominator");
            return false;
        }
        numerator = 1;
        denominator = n;
    } else if (type <= 5) {
        uint64_t a = 0, b = 0;
        if (!read_unsigned(stream, a, "OASIS property ratio numerator")) return false;
        if (!read_unsigned(stream, b, "OASIS property ratio denominator")) return false;
        if (b == 0) {
            errors->set_error("OASIS property ratio has a zero denominator");
            return false;
        }
        numerator = a;
        denominator = b;
    } else {
        uint64_t position = stream.position();
        // Type 6 is a 4-byte float with 8 exponent and 23 fraction bits. Any other type here is
        // read as an 8-byte double with 11 and 52.
        int size = type == 6 ? 4 : 8;
        uint8_t bytes[8];
        if (!stream.read_exact(bytes, size, *errors,
                               type == 6 ? "OASIS property float" : "OASIS property double"))
            return false;
        uint64_t bits = 0;
        // The bytes are little-endian: the loop starts from the last byte, so that byte ends up
        // most significant.
        for (int i = size - 1; i >= 0; --i) bits = bits << 8 | bytes[i];
        if (!ieee_to_rational(bits, type == 6 ? 8 : 11, type == 6 ? 23 : 52, exact, *errors,
                              position))
            return false;
    }
    // The IEEE branch has already filled exact, so only the integer and ratio forms still need
    // their sign and make_rational.
    if (type <= 5) {
        if (type % 2 == 1) numerator = -numerator;
        if (!make_rational(numerator, denominator, exact, *errors, "OASIS property real"))
            return false;
    }
    double value = rational_to_double(exact);
    if (!std::isfinite(value)) {
        errors->set_error("OASIS property real is not finite in the supported representation");
        return false;
    }
    output = value;
    return true;
}

// Appends count decoded scalars to values. The running total is checked here against the declared
// count, but it is only raised later by parse_property.
bool OasReader::read_property_values(InputStream& stream, const OasRecordContext& context,
                                     uint64_t count, std::vector<PropertyScalar>& values) {
    if (property_value_count + count > max_property_values)
        return report_record_error(context, "property values exceed the configured bound");
    // Only up to initial_value_room slots are reserved; larger lists grow as values are really
    // read.
    values.reserve(std::min<uint64_t>(count, initial_value_room));
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t type = 0;
        if (!read_unsigned(stream, type, "OASIS property value type"))
            return report_handler_error(context);
        // Types 0 to 7 are reals, 8 and 9 are integers, 10 to 12 are inline strings and 13 to 15
        // are PROPSTRING references.
        if (type > 15) return report_record_error(context, "property value type exceeds 15");
        if (type <= 7) {
            double value = 0.0;
            if (!read_property_real(stream, type, value)) return report_handler_error(context);
            values.emplace_back(value);
        } else if (type == 8) {
            uint64_t value = 0;
            if (!read_unsigned(stream, value, "OASIS unsigned property value"))
                return report_handler_error(context);
            // Unsigned values are stored as int64_t, so anything above INT64_MAX is rejected
            // instead of wrapping negative.
            if (value > uint64_t(INT64_MAX)) {
                errors->set_error("unsigned property value exceeds INT64_MAX");
                return report_handler_error(context);
            }
            values.emplace_back(static_cast<int64_t>(value));
        } else if (type == 9) {
            int64_t value = 0;
            if (!read_signed(stream, value, "OASIS signed property value"))
                return report_handler_error(context);
            values.emplace_back(value);
        } else if (type <= 12) {
            std::string text;
            // 10 reads an a-string, 11 a b-string and 12 an n-string. Each result is replaced by
            // its interned key.
            char kind = type == 10 ? 'a' : type == 11 ? 'b' : 'n';
            if (!read_name_string(stream, kind, text, "OASIS property string"))
                return report_handler_error(context);
            values.emplace_back(intern_property_string(text));
        } else {
            uint64_t number = 0;
            if (!read_unsigned(stream, number, "OASIS PROPSTRING reference"))
                return report_handler_error(context);
            // The number and type are kept so that resolve_end_of_file can check the string's
            // characters once the PROPSTRING table is complete. The entry may not be defined yet
            // at this point.
            propstring_uses.emplace_back(number, static_cast<uint8_t>(type));
            auto it = propstring_table.entries.find(number);
            values.emplace_back(it != propstring_table.entries.end()
                                    ? intern_property_string(it->second)
                                    : synthesize_oasis_name(propstring_table, number));
        }
    }
    return true;
}

// Adds one property to the pending target's set and updates the last-property-name and
// last-value-list modals.
bool OasReader::parse_property(InputStream& stream, const OasRecordContext& context) {
    if (!pending_target.has_target)
        return report_record_error(context, "PROPERTY has no associable preceding record");
    if (++property_count > max_properties)
        return report_record_error(context, "property count exceeds the configured bound");
    std::string name;
    std::vector<PropertyScalar> values;
    // Record 29 repeats the last name and value list, and leaves the modals unchanged.
    if (context.record_id == 29) {
        if (!require_modal(modal.last_property_name_defined, "last-property-name") ||
            !require_modal(modal.last_value_list_defined, "last-value-list"))
            return report_handler_error(context);
        name = modal.last_property_name;
        values = modal.last_value_list;
    } else {
        uint8_t info = 0;
        if (!read_info_byte(stream, info)) return report_handler_error(context);
        // The info byte holds the value count in its high nibble, then flags for value reuse
        // (0x08), name present (0x04) and name by reference (0x02). For example, 0x36 means three
        // values with a referenced name.
        uint64_t count = info >> 4;
        bool reuse = info & 0x08;
        bool name_present = info & 0x04;
        bool by_reference = info & 0x02;
        if (name_present) {
            if (by_reference) {
                uint64_t number = 0;
                if (!read_unsigned(stream, number, "OASIS PROPNAME reference"))
                    return report_handler_error(context);
                name = synthesize_oasis_name(propname_table, number);
            } else if (!read_name_string(stream, 'n', name, "OASIS property name")) {
                return report_handler_error(context);
            }
        } else {
            if (!require_modal(modal.last_property_name_defined, "last-property-name"))
                return report_handler_error(context);
            name = modal.last_property_name;
        }
        if (reuse) {
            if (count != 0)
                return report_record_error(context,
                                           "PROPERTY value reuse has a nonzero UUUU field");
            if (!require_modal(modal.last_value_list_defined, "last-value-list"))
                return report_handler_error(context);
            values = modal.last_value_list;
        } else {
            // A nibble of 15 means the real count follows as its own unsigned integer.
            if (count == 15 && !read_unsigned(stream, count, "OASIS property value count"))
                return report_handler_error(context);
            // read_property_values has already reported its error, so this returns false without a
            // second report.
            if (!read_property_values(stream, context, count, values)) return false;
        }
        // The modals are updated only after a successful read, so a later repeat or reuse sees
        // this property's name and values.
        modal.last_property_name = name;
        modal.last_property_name_defined = true;
        modal.last_value_list = values;
        modal.last_value_list_defined = true;
    }
    // This check is repeated here because reused and repeated lists skip the check inside
    // read_property_values.
    if (property_value_count + values.size() > max_property_values)
        return report_record_error(context, "property values exceed the configured bound");
    property_value_count += values.size();
    // The set is created on the target's first property and registered in property_sets, so
    // resolve_end_of_file can rebuild it.
    if (!pending_target.properties) {
        pending_target.properties = std::make_shared<Properties>();
        property_sets.push_back(pending_target.properties);
    }
    PropertyValue value = make_property_value(std::move(values));
    // pending_entries keeps each (name, value) pair in file order, keyed by set, because the
    // entries map groups values by name and loses that order.
    pending_entries[pending_target.properties.get()].emplace_back(name, value);
    pending_target.properties->entries[name].push_back(std::move(value));
    return true;
}

// Every number that received a placeholder must have gained a real entry by end of file. The first
// one missing is reported.
bool OasReader::check_table_references(const NameTable& table) {
    for (const auto& [number, placeholder] : table.forward) {
        if (!table.entries.contains(number)) {
            errors->set_error(table.name + " reference " + std::to_string(number) +
                              " has no name-table entry");
            return false;
        }
    }
    return true;
}

// A null source changes nothing, and a null target is created only when there is a source. Values
// are appended under each name, after any values the target already holds.
void OasReader::merge_properties(std::shared_ptr<Properties>& target, const Properties* source) {
    if (!source) return;
    if (!target) target = std::make_shared<Properties>();
    for (const auto& [name, list] : source->entries) {
        PropertyList& destination = target->entries[name];
        destination.insert(destination.end(), list.begin(), list.end());
    }
}

// The order matters. Missing references and bad PROPSTRING text are rejected first. Then property
// sets are rebuilt, then cells are renamed and merged with CELLNAME properties, and only then is
// the sink told anything.
bool OasReader::resolve_end_of_file() {
    for (const NameTable* table :
         {&cellname_table, &textstring_table, &propname_table, &propstring_table})
        if (!check_table_references(*table)) return report_handler_error(end_context);
    for (const auto& [number, type] : propstring_uses) {
        auto it = propstring_table.entries.find(number);
        if (it == propstring_table.entries.end()) {
            errors->set_error("PROPSTRING reference " + std::to_string(number) +
                              " has no name-table entry");
            return report_handler_error(end_context);
        }
        const std::string& text = it->second;
        // Type 15 uses the string as an n-string, which must not be empty. Type 14 skips the
        // character check, type 13 allows 0x20 to 0x7E and type 15 allows 0x21 to 0x7E.
        if (type == 15 && text.empty()) {
            errors->set_error("PROPSTRING used as an n-string is empty");
            return report_handler_error(end_context);
        }
        if (type != 14) {
            unsigned char low = type == 15 ? 0x21 : 0x20;
            for (unsigned char byte : text) {
                if (byte < low || byte > 0x7E) {
                    errors->set_error(
                        "PROPSTRING contains invalid characters for its reference type");
                    return report_handler_error(end_context);
                }
            }
        }
    }
    // Each set is refilled from its ordered pending entries. Every name and string value is looked
    // up once in renames, so keys and placeholders with an entry become their real text.
    for (auto& properties : property_sets) {
        auto& entries = pending_entries[properties.get()];
        properties->entries.clear();
        for (auto& [name, value] : entries) {
            std::string final_name = name;
            if (auto it = renames.find(name); it != renames.end()) final_name = it->second;
            PropertyValue final_value = value;
            if (auto* text = std::get_if<std::string>(&final_value)) {
                if (auto it = renames.find(*text); it != renames.end()) *text = it->second;
            } else if (auto* array = std::get_if<std::vector<PropertyScalar>>(&final_value)) {
                for (PropertyScalar& scalar : *array) rename_scalar(scalar, renames);
            }
            properties->entries[final_name].push_back(std::move(final_value));
        }
    }
    // Cells are grouped by their final name, and several cells may share one name, so one CELLNAME
    // can apply to several cells.
    std::unordered_map<std::string, std::vector<size_t>> cells_by_name;
    for (size_t i = 0; i < cell_records.size(); ++i) {
        CellEntry& cell = cell_records[i];
        if (auto it = renames.find(cell.name); it != renames.end()) cell.name = it->second;
        cells_by_name[cell.name].push_back(i);
    }
    for (CellnameEntry& cellname : cellname_records) {
        if (auto it = renames.find(cellname.name); it != renames.end())
            cellname.name = it->second;
        if (!cellname.properties) continue;
        // These two properties must appear at most once per CELLNAME. The check counts values
        // stored under the name.
        for (const char* unique : {"S_CELL_OFFSET", "S_BOUNDING_BOX"}) {
            auto it = cellname.properties->entries.find(unique);
            if (it != cellname.properties->entries.end() && it->second.size() > 1) {
                errors->set_error(
                    "CELLNAME has duplicate S_CELL_OFFSET or S_BOUNDING_BOX properties");
                return report_handler_error(end_context);
            }
        }
        auto named = cells_by_name.find(cellname.name);
        if (named == cells_by_name.end()) continue;
        for (size_t index : named->second) {
            CellEntry& cell = cell_records[index];
            // Whichever record came first by ordinal supplies the earlier values. For a CELLNAME
            // at ordinal 2 and a cell at 5, the CELLNAME's values come first, in a new set.
            if (cellname.ordinal < cell.ordinal) {
                std::shared_ptr<Properties> merged;
                merge_properties(merged, cellname.properties.get());
                merge_properties(merged, cell.properties.get());
                cell.properties = std::move(merged);
            } else {
                // When the cell came first, the CELLNAME values are appended to the cell's own
                // set, which is created if the cell had none.
                merge_properties(cell.properties, cellname.properties.get());
            }
        }
    }
    for (CellEntry& cell : cell_records)
        sink->set_cell_properties(cell.cell_id, std::shared_ptr<Properties>(cell.properties));
    sink->rename_cells(renames);
    return true;
}

}  // namespace ostra::layout
