#include "component/repetition.hpp"

#include <cmath>
#include <sstream>

#include "core/error_handler.hpp"
#include "core/units.hpp"
#include "geometry/transform.hpp"

namespace ostra {

namespace {

// The offset `step` becomes under the placement (mirrored, magnified, turned); false unless it
// stays exact: a zero step, or a step turned by a multiple of 90 degrees whose magnified
// coordinates are whole numbers of units in the double arithmetic that placements round in.
bool placed_step(const Vector2i& step, bool x_reflection, double rotation, double magnification,
                 Vector2i& placed) {
    if (step == Vector2i{}) {
        placed = {};
        return true;
    }
    int64_t quarter;
    Vector2i turned;
    if (!quarter_turn(rotation, quarter) ||
        !transform_point_checked(step, {0, 0}, x_reflection, rotation, 1.0, turned))
        return false;
    if (magnification == 1.0) {
        placed = turned;
        return true;
    }
    const double x = magnification * static_cast<double>(turned.x());
    const double y = magnification * static_cast<double>(turned.y());
    if (!fits_coordinate_range(x) || !fits_coordinate_range(y) || x != std::nearbyint(x) ||
        y != std::nearbyint(y))
        return false;
    placed = {static_cast<int64_t>(x), static_cast<int64_t>(y)};
    return true;
}

}  // namespace

Vector2i Repetition::offset(uint64_t index, ErrorHandler& error) const {
    if (columns == 0 || rows == 0 || index >= size()) {
        if (error.level < ErrorHandler::error)
            error.set_error("Index larger than the maximum repetition index");
        return {};
    }
    int64_t column = static_cast<int64_t>(index % columns);
    int64_t row = static_cast<int64_t>(index / columns);
    return {column * spacing.x(), row * spacing.y()};
}

std::vector<Vector2i> Repetition::offsets() const {
    std::vector<Vector2i> result;
    if (columns == 0 || rows == 0) return result;
    result.reserve(size());
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < columns; ++j) result.push_back({j * spacing.x(), i * spacing.y()});
    return result;
}

std::vector<Vector2i> Repetition::corner_offsets() const {
    if (columns == 0 || rows == 0) return {};
    int64_t last_x = (static_cast<int64_t>(columns) - 1) * spacing.x();
    int64_t last_y = (static_cast<int64_t>(rows) - 1) * spacing.y();
    if (columns == 1 && rows == 1) return {Vector2i{0, 0}};
    if (columns == 1) return {Vector2i{0, 0}, Vector2i{0, last_y}};
    if (rows == 1) return {Vector2i{0, 0}, Vector2i{last_x, 0}};
    return {Vector2i{0, 0}, Vector2i{0, last_y}, Vector2i{last_x, 0}, Vector2i{last_x, last_y}};
}

bool Repetition::transformed(bool x_reflection, double rotation, double magnification,
                             Repetition& result) const {
    // The placed offsets of the next column and the next row; a step that moves no instance (a
    // single column or row) is left at zero when it cannot be placed.
    Vector2i column;
    Vector2i row;
    if (!placed_step({spacing.x(), 0}, x_reflection, rotation, magnification, column)) {
        if (columns > 1) return false;
        column = {};
    }
    if (!placed_step({0, spacing.y()}, x_reflection, rotation, magnification, row)) {
        if (rows > 1) return false;
        row = {};
    }
    if ((columns < 2 || column.y() == 0) && (rows < 2 || row.x() == 0)) {
        result = {columns, rows, {column.x(), row.y()}};
        return true;
    }
    if ((columns == 1 && row.y() == 0) || (rows == 1 && column.x() == 0)) {
        result = {rows, columns, {row.x(), column.y()}};
        return true;
    }
    return false;
}

std::string Repetition::to_string(bool repr) const {
    std::ostringstream out;
    if (repr)
        out << "Repetition(columns=" << columns << ", rows=" << rows << ", spacing=("
            << to_micrometres(spacing.x()) << ", " << to_micrometres(spacing.y()) << "))";
    else
        out << columns << "x" << rows << " repetition";
    return out.str();
}

}  // namespace ostra
