#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/layer.hpp"
#include "core/vector.hpp"

namespace ostra {

struct ErrorHandler;
struct DeepCopyMemo;
class Store;
class Structure;
class VtzStream;

// An electrical connection point: a planar structure (shared with whoever gave it) marking where
// a conductor is contacted, and the layer used when routing from it. Every reader refuses a
// terminal without structure, so the structure is never null.
class Terminal : public BaseType {
  public:
    std::shared_ptr<Structure> structure;
    Layer routing_layer;

    Terminal(Layer routing_layer, std::shared_ptr<Structure> structure);
    ~Terminal() override;

    // A new terminal with a transformed copy of the structure (mirror, scale, rotate, translate).
    std::shared_ptr<Terminal> transformed(Vector2i translation, bool x_reflection,
                                          ErrorHandler& error, double rotation,
                                          double magnification) const;
    // The memo's copy; structures shared by several terminals stay shared.
    static std::shared_ptr<Terminal> deep_copy(const std::shared_ptr<Terminal>& source,
                                               DeepCopyMemo& memo);

    // The structure drawn with class "terminal" ("terminal dashed" below the top level) after
    // an optional name label; a standalone document unless `fragment`.
    std::string to_svg(bool fragment, const std::string& name, bool top_level,
                       ErrorHandler& error) const;

    std::string to_string(bool repr) const override;

    bool append_content_key(std::string& bytes, ContentKeyMemo& memo) const override;

    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Terminal>& terminal, ErrorHandler& error);
    static std::shared_ptr<Terminal> read_record(VtzStream& stream, ErrorHandler& error);

    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Terminal>& terminal,
                        ErrorHandler& error);
    // Null for another "type" and for a null "structure".
    static std::shared_ptr<Terminal> from_json(Store& store, const nlohmann::json& value,
                                               ErrorHandler& error);
};

// Exact equality of routing layer and structure (both without structure count as equal).
bool terminals_equal(const Terminal& a, const Terminal& b);

}  // namespace ostra
