/*
 * Decodes OASIS coordinate fields and repetitions against the reader's modal state. read_xy adds
 * or replaces coordinates according to xy-mode. read_repetition turns every repetition type into a
 * LayoutRepetition lattice or displacement list, then stores it as the modal repetition so that
 * type 0 can reuse it. Intermediate sums are kept in __int128 or BigInt, and to_int64_coordinate
 * narrows them, rejecting results outside int64_t instead of letting them wrap. Instance counts
 * are bounded before any list is built.
 */
#include "layout/oasis_reader.hpp"

#include "layout/oasis_integer.hpp"

#include <algorithm>

namespace ostra::layout {

namespace {

constexpr uint64_t max_dimension = 0xFFFFFF;  // exclusive: n + 2 instances, at most 2^24
// Bounds columns times rows for the two-dimensional lattice types 1 and 8.
constexpr uint64_t max_instances = uint64_t(1) << 24;
// Displacement lists grow from this room: every entry costs at least one byte of the file, so a
// hostile count cannot reserve memory that the file does not back.
constexpr uint64_t initial_displacement_room = 4096;

}  // namespace

// Only records the error, naming the modal variable. Callers then return false or report the
// record themselves.
bool OasReader::require_modal(bool defined, const char* name) {
    if (defined) return true;
    errors->set_error(std::string("undefined OASIS modal variable ") + name);
    return false;
}

// The BigInt form is used for displacement sums whose grid is too large for 128-bit arithmetic.
bool OasReader::to_int64_coordinate(const BigInt& value, int64_t& destination,
                                    const char* context) {
    if (value < INT64_MIN || value > INT64_MAX) {
        errors->set_error(std::string(context) + " exceeds the supported coordinate range");
        return false;
    }
    destination = value.convert_to<int64_t>();
    return true;
}

bool OasReader::to_int64_coordinate(__int128 value, int64_t& destination, const char* context) {
    if (value < INT64_MIN || value > INT64_MAX) {
        errors->set_error(std::string(context) + " exceeds the supported coordinate range");
        return false;
    }
    destination = static_cast<int64_t>(value);
    return true;
}

// Only the axes whose bit is set in info are read. The other axis keeps whatever value the target
// held. In relative mode the value is added in 128 bits, so x = 100 with a read of -30 gives 70,
// and an overflow is reported instead of wrapping.
bool OasReader::read_xy(InputStream& stream, uint8_t info, uint8_t x_bit, uint8_t y_bit,
                        int64_t& x, int64_t& y) {
    if (!require_modal(modal.xy_defined, "xy-mode")) return false;
    for (int axis = 0; axis < 2; ++axis) {
        if (!(info & (axis == 0 ? x_bit : y_bit))) continue;
        const char* context = axis == 0 ? "OASIS x coordinate" : "OASIS y coordinate";
        int64_t& target = axis == 0 ? x : y;
        int64_t value = 0;
        if (!read_signed(stream, value, context)) return false;
        __int128 result = modal.xy_absolute ? __int128(value) : __int128(target) + value;
        if (!to_int64_coordinate(result, target, context)) return false;
    }
    return true;
}

// Type 0 copies the modal repetition and fails if no repetition has been read yet. Every other
// type builds a new repetition and makes it the new modal value.
bool OasReader::read_repetition(InputStream& stream, LayoutRepetition& destination) {
    uint64_t type = 0;
    if (!read_unsigned(stream, type, "OASIS repetition type")) return false;
    if (type > 11) {
        errors->set_error("OASIS repetition type exceeds 11");
        return false;
    }
    if (type == 0) {
        if (!require_modal(modal.repetition_defined, "repetition")) return false;
        destination = modal.repetition;
        return true;
    }
    // The destination is reset so that no field from an earlier repetition leaks into a type that
    // does not set it.
    destination = LayoutRepetition();
    auto read_dimension = [&](uint64_t& count) {
        uint64_t n = 0;
        if (!read_unsigned(stream, n, "OASIS repetition dimension")) return false;
        if (n >= max_dimension) {
            errors->set_error("OASIS repetition dimension exceeds the configured bound");
            return false;
        }
        // A stored value n means n + 2 instances, so the smallest repetition has two instances.
        count = n + 2;
        return true;
    };
    // rows stays 1 for every type except 1 and 8, which read a second dimension.
    uint64_t columns = 0, rows = 1;
    if (!read_dimension(columns)) return false;
    if (type == 1 || type == 8) {
        if (!read_dimension(rows)) return false;
        // The bound is tested by division so the product cannot overflow. With 4097 columns and
        // 4097 rows, 4097 > 2^24 / 4097 = 4095, so the repetition is rejected.
        if (columns > max_instances / rows) {
            errors->set_error("OASIS repetition expansion exceeds the configured bound");
            return false;
        }
    }
    auto read_gdelta = [&](__int128& x, __int128& y) {
        WideDelta delta;
        if (!read_oasis_gdelta(stream, delta, *errors)) return false;
        x = delta.x;
        y = delta.y;
        return true;
    };
    switch (type) {
        case 1: {
            uint64_t x_space = 0, y_space = 0;
            if (!read_unsigned(stream, x_space, "OASIS repetition x-space") ||
                !read_unsigned(stream, y_space, "OASIS repetition y-space"))
                return false;
            // Besides each spacing, the offset of the last column and the last row must fit
            // int64_t. unused only receives those checked products.
            int64_t dx = 0, dy = 0, unused = 0;
            if (!to_int64_coordinate(__int128(x_space), dx, "OASIS repetition x offset") ||
                !to_int64_coordinate(__int128(y_space), dy, "OASIS repetition y offset") ||
                !to_int64_coordinate(__int128(columns - 1) * dx, unused,
                                     "OASIS repetition x offset") ||
                !to_int64_coordinate(__int128(rows - 1) * dy, unused, "OASIS repetition y offset"))
                return false;
            destination.kind = LayoutRepetition::lattice;
            destination.columns = static_cast<uint32_t>(columns);
            destination.rows = static_cast<uint32_t>(rows);
            destination.column_vector = LayoutPoint{dx, 0};
            destination.row_vector = LayoutPoint{0, dy};
            break;
        }
        // Type 2 repeats along x and type 3 along y. Both are one-dimensional lattices with rows
        // left at 1.
        case 2:
        case 3: {
            uint64_t space = 0;
            if (!read_unsigned(stream, space, "OASIS repetition space")) return false;
            int64_t d = 0;
            if (!to_int64_coordinate(__int128(space), d, "OASIS repetition offset")) return false;
            destination.kind = LayoutRepetition::lattice;
            destination.columns = static_cast<uint32_t>(columns);
            destination.column_vector = type == 2 ? LayoutPoint{d, 0} : LayoutPoint{0, d};
            break;
        }
        // Type 8 reads two free vectors and type 9 reads one. For type 9, bx and by stay zero, so
        // their checks always pass and no row vector is set.
        case 8:
        case 9: {
            __int128 ax = 0, ay = 0, bx = 0, by = 0;
            if (!read_gdelta(ax, ay)) return false;
            if (type == 8 && !read_gdelta(bx, by)) return false;
            int64_t v[4] = {0, 0, 0, 0};
            if (!to_int64_coordinate(ax, v[0], "OASIS repetition x offset") ||
                !to_int64_coordinate(ay, v[1], "OASIS repetition y offset") ||
                !to_int64_coordinate(bx, v[2], "OASIS repetition x offset") ||
                !to_int64_coordinate(by, v[3], "OASIS repetition y offset"))
                return false;
            destination.kind = LayoutRepetition::lattice;
            destination.columns = static_cast<uint32_t>(columns);
            destination.rows = static_cast<uint32_t>(rows);
            destination.column_vector = LayoutPoint{v[0], v[1]};
            if (type == 8) destination.row_vector = LayoutPoint{v[2], v[3]};
            break;
        }
        default: {
            // Types 4 to 7, 10 and 11: explicit displacement lists.
            uint64_t grid = 1;
            if ((type == 5 || type == 7 || type == 11) &&
                !read_unsigned(stream, grid, "OASIS repetition grid"))
                return false;
            std::vector<LayoutPoint>& list = destination.displacements;
            list.reserve(std::min(columns, initial_displacement_room));
            // The list starts with the origin, so the loop reads columns - 1 steps. With a grid of
            // 10 and spacings 3 and 4, the offsets are 0, 30 and 70.
            list.push_back(LayoutPoint{0, 0});
            // Each running sum is checked to fit 64 bits after every step, so with a grid below
            // 2^62 a step (a magnitude below 2^64 times the grid) and the sum fit 128 bits.
            const bool wide = grid < (uint64_t(1) << 62);
            __int128 wide_x = 0, wide_y = 0;
            BigInt sum_x = 0, sum_y = 0;
            for (uint64_t i = 1; i < columns; ++i) {
                int64_t x = 0, y = 0;
                if (type == 10 || type == 11) {
                    __int128 dx = 0, dy = 0;
                    if (!read_gdelta(dx, dy)) return false;
                    if (wide) {
                        wide_x += dx * static_cast<__int128>(grid);
                        wide_y += dy * static_cast<__int128>(grid);
                        if (!to_int64_coordinate(wide_x, x, "OASIS repetition x offset") ||
                            !to_int64_coordinate(wide_y, y, "OASIS repetition y offset"))
                            return false;
                    } else {
                        sum_x += exact_integer(dx) * grid;
                        sum_y += exact_integer(dy) * grid;
                        if (!to_int64_coordinate(sum_x, x, "OASIS repetition x offset") ||
                            !to_int64_coordinate(sum_y, y, "OASIS repetition y offset"))
                            return false;
                    }
                } else {
                    uint64_t space = 0;
                    if (!read_unsigned(stream, space, "OASIS repetition space")) return false;
                    // Types 4 and 5 step along x, and types 6 and 7 along y. The other coordinate
                    // stays 0 for every entry.
                    int64_t& target = (type <= 5) ? x : y;
                    if (wide) {
                        __int128& sum = (type <= 5) ? wide_x : wide_y;
                        sum += static_cast<__int128>(space) * static_cast<__int128>(grid);
                        if (!to_int64_coordinate(sum, target, "OASIS repetition offset"))
                            return false;
                    } else {
                        BigInt& sum = (type <= 5) ? sum_x : sum_y;
                        sum += BigInt(space) * grid;
                        if (!to_int64_coordinate(sum, target, "OASIS repetition offset"))
                            return false;
                    }
                }
                list.push_back(LayoutPoint{x, y});
            }
            destination.kind = LayoutRepetition::displacement_list;
            break;
        }
    }
    // Only a successfully decoded repetition becomes the modal value; an early return leaves the
    // previous one in place.
    modal.repetition = destination;
    modal.repetition_defined = true;
    return true;
}

}  // namespace ostra::layout
