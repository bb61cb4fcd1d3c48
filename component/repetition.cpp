#include "component/repetition.hpp"

#include <sstream>

#include "core/error_handler.hpp"
#include "core/units.hpp"

namespace ostra {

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
