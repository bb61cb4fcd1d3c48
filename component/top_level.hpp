#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace ostra {

class Component;

// KLayout keeps layout meta information and the origins of library cells in a GDSII cell of this
// name, which places the cells it describes at the origin. It is bookkeeping, no part of the
// design: choices of a top cell never take it, and its placements make no cell a child. Loading
// and writing keep it like any cell, so a round trip keeps KLayout's information.
inline constexpr std::string_view layout_context_cell_name = "$$$CONTEXT_INFO$$$";

inline bool is_layout_context_cell(std::string_view name) {
    return name == layout_context_cell_name;
}

// The members of the set that no member references (direct references only), each once, in the
// order of their first appearance. Context cells are left out, and their references do not
// count.
std::vector<std::shared_ptr<Component>> top_level_components(
    const std::vector<std::shared_ptr<Component>>& components);

}  // namespace ostra
