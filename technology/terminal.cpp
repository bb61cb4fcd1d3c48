/*
 * Implements terminals: transformed and memo-based deep copies, SVG and text rendering, content
 * keys, JSON conversion and equality. A terminal holds its structure through a shared pointer.
 * transformed copies that structure before changing it, while deep_copy goes through the memo so
 * each source terminal maps to a single copy. Rendering and text output use the structure's
 * bounds, taking the centre of the box as the terminal's position. The JSON writer emits a null
 * structure, but from_json refuses one.
 */
#include "technology/terminal.hpp"

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/config_data.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "core/structure.hpp"
#include "core/structure_comparison.hpp"
#include "core/structure_dispatch.hpp"
#include "core/units.hpp"
#include "geometry/label.hpp"
#include "geometry/svg_frame.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/detail/text.hpp"

namespace ostra {

Terminal::Terminal(Layer routing_layer, std::shared_ptr<Structure> structure)
    : BaseType(TypeTag::Terminal), structure(std::move(structure)), routing_layer(routing_layer) {}

// Releases this terminal's share of the structure before the base destructor runs.
Terminal::~Terminal() { structure.reset(); }

std::shared_ptr<Terminal> Terminal::transformed(Vector2i translation, bool x_reflection,
                                                ErrorHandler& error, double rotation,
                                                double magnification) const {
    // The structure is copied so that the transform never moves the original, which other owners
    // may share. The new terminal gets no properties from this one.
    std::shared_ptr<Structure> copy = structure ? structure->copy() : nullptr;
    if (copy) copy->transform(translation, rotation, magnification, x_reflection, error);
    return std::make_shared<Terminal>(routing_layer, std::move(copy));
}

std::shared_ptr<Terminal> Terminal::deep_copy(const std::shared_ptr<Terminal>& source,
                                              DeepCopyMemo& memo) {
    // The memo is keyed by the source's address, so asking again for the same terminal returns the
    // copy made the first time.
    auto found = memo.terminals.find(source.get());
    if (found != memo.terminals.end()) return found->second;
    auto structure = source->structure ? deep_copy_structure(*source->structure, memo) : nullptr;
    auto copy = std::make_shared<Terminal>(source->routing_layer, std::move(structure));
    memo.terminals.emplace(source.get(), copy);
    copy->copy_properties(*source);
    return copy;
}

std::string Terminal::to_svg(bool fragment, const std::string& name, bool top_level,
                             ErrorHandler& error) const {
    if (!structure) return "";
    Box box = structure->bounds(error);
    std::string body;
    // Two config flags choose separately whether names are drawn for top-level terminals and for
    // terminals seen through references.
    bool names = top_level ? config.svg_port_names : config.svg_reference_port_names;
    if (!name.empty() && names) {
        // The label sits at the centre of the structure's bounding box, in integer units.
        const Vector2i centre(half_sum(box.min.x(), box.max.x()),
                              half_sum(box.min.y(), box.max.y()));
        Label label(name, centre, LabelAnchor::O, 0.0, 1.0, false);
        body += label.to_svg(routing_layer, true);
    }
    body += structure->to_svg(top_level ? "terminal" : "terminal dashed", true, error);
    // A fragment is returned bare so it can be embedded in an enclosing drawing.
    if (fragment) return body;
    // The document frame is given in micrometres, converted from the integer bounds.
    Box2d bounds(Vector2d(to_micrometres(box.min.x()), to_micrometres(box.min.y())),
                 Vector2d(to_micrometres(box.max.x()), to_micrometres(box.max.y())));
    return detail::standalone_svg_document(body, bounds, "", "", 1.0);
}

std::string Terminal::to_string(bool repr) const {
    std::ostringstream out;
    if (repr) {
        out << "Terminal(routing_layer=(" << routing_layer.layer << ", " << routing_layer.datatype
            << "), structure=" << (structure ? structure->to_string(true) : "None") << ")";
        return out.str();
    }
    if (!structure) return "Terminal with invalid structure:";
    // A local handler keeps bounds errors out of the caller's handler; an error-level result is
    // reported in the returned text instead.
    ErrorHandler local;
    Box box = structure->bounds(local);
    if (local.level >= ErrorHandler::error) return "Terminal with invalid structure:" + local.message;
    out << "Terminal at (" << detail::fmt_g(to_micrometres(half_sum(box.min.x(), box.max.x())))
        << ", " << detail::fmt_g(to_micrometres(half_sum(box.min.y(), box.max.y()))) << ")";
    return out.str();
}

// Key bytes are the type tag, then layer and datatype as four bytes each, low byte first, so layer
// 1 gives 01 00 00 00. A presence byte and the structure's own key follow. The result is the
// structure's result, or true without a structure.
bool Terminal::append_content_key(std::string& bytes, ContentKeyMemo& memo) const {
    bytes.push_back(static_cast<char>(TypeTag::Terminal));
    for (uint32_t v : {routing_layer.layer, routing_layer.datatype})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    // The presence byte keeps a terminal without structure from sharing a key prefix with one that
    // has it.
    bytes.push_back(structure ? 1 : 0);
    if (!structure) return true;
    return structure->append_content_key(bytes, memo);
}

void Terminal::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Terminal>& terminal,
                   ErrorHandler& error) {
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::Terminal);
    out["type_version"] = "0.0";
    out["routing_layer"] = detail::layer_to_json(terminal->routing_layer);
    // A missing structure is written as JSON null, which from_json rejects.
    if (terminal->structure)
        out["structure"] = structure_to_json(store, terminal->structure, error);
    else
        out["structure"] = nullptr;
    properties_to_json(out["properties"], store, terminal->properties);
}

std::shared_ptr<Terminal> Terminal::from_json(Store& store, const nlohmann::json& value,
                                              ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::Terminal, error)) return nullptr;
    // nlohmann's at throws when the key is absent, so a missing "routing_layer" or "structure"
    // raises an exception rather than returning null.
    Layer layer = detail::layer_from_json(value.at("routing_layer"));
    const auto& structure_value = value.at("structure");
    if (structure_value.is_null()) {
        error.set_error("Terminal structure required, but missing in stored data.");
        return nullptr;
    }
    auto structure = structure_from_json(store, structure_value, error);
    if (!structure) return nullptr;
    auto terminal = std::make_shared<Terminal>(layer, std::move(structure));
    if (!detail::read_json_properties(store, value, *terminal, error)) return nullptr;
    return terminal;
}

bool terminals_equal(const Terminal& a, const Terminal& b) {
    // The routing layer is compared first. Then a null structure equals only another null
    // structure, and otherwise the structures are compared exactly.
    if (a.routing_layer != b.routing_layer) return false;
    if (!a.structure || !b.structure) return !a.structure && !b.structure;
    return structures_equal(*a.structure, *b.structure);
}

}  // namespace ostra
