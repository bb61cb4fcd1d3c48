#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/layer.hpp"
#include "core/vector.hpp"
#include "technology/boolean_operation.hpp"

namespace ostra {

struct ErrorHandler;
struct DeepCopyMemo;
class Store;
class VtzStream;

enum class MaskType : int32_t { boolean = 0, layer = 1 };

// Deepest nesting of operand lists that the record and JSON readers accept.
inline constexpr int max_mask_depth = 512;

// Which area of a component a fabrication step uses: one layer, or (union of `operand1`)
// `operation` (union of `operand2`), then dilated by `dilation` and shifted by `translation`
// (coordinate units). A boolean specification with both lists empty is the component bounds.
// Operands are held by value; the algebra below builds new specifications and keeps them in a
// canonical flat form.
class MaskSpec : public BaseType {
  public:
    MaskType mask_type = MaskType::boolean;
    BooleanOperation operation = BooleanOperation::Union;
    std::vector<MaskSpec> operand1;
    std::vector<MaskSpec> operand2;
    // Meaningful for layer specifications only; (0, 0) otherwise.
    Layer layer;
    // Positive grows, negative shrinks (coordinate units).
    int64_t dilation = 0;
    Vector2i translation;

    // The bounds specification (boolean union with both lists empty).
    MaskSpec();
    // A layer specification (not normalised).
    explicit MaskSpec(Layer layer);
    // A boolean specification, normalised.
    MaskSpec(std::vector<MaskSpec>&& operand1, std::vector<MaskSpec>&& operand2,
             BooleanOperation operation, int64_t dilation = 0, Vector2i translation = {});
    MaskSpec(const std::vector<MaskSpec>& operand1, const std::vector<MaskSpec>& operand2,
             BooleanOperation operation, int64_t dilation = 0, Vector2i translation = {});

    MaskSpec(const MaskSpec& other);
    MaskSpec(MaskSpec&& other) noexcept;
    // Replace the contents; the target keeps its own base part (tag, Properties, owner, identity).
    MaskSpec& operator=(const MaskSpec& other);
    MaskSpec& operator=(MaskSpec&& other) noexcept;
    ~MaskSpec() override;

    bool is_layer() const { return mask_type == MaskType::layer; }
    bool is_bounds() const {
        return mask_type != MaskType::layer && operand1.empty() && operand2.empty();
    }

    // Canonical form in place (called by the operation constructors).
    void normalize();

    friend MaskSpec operator+(const MaskSpec& a, const MaskSpec& b);
    friend MaskSpec operator*(const MaskSpec& a, const MaskSpec& b);
    friend MaskSpec operator^(const MaskSpec& a, const MaskSpec& b);
    friend MaskSpec operator-(const MaskSpec& a, const MaskSpec& b);
    // The bounds minus this mask.
    MaskSpec inverted() const;
    // This mask grown (positive) or shrunk by `amount` coordinate units.
    MaskSpec dilated(int64_t amount) const;

    // Equal masks ignoring operand order and repetition; Properties take no part.
    friend bool operator==(const MaskSpec& a, const MaskSpec& b);

    // Text with layers named from `names` where present: the repr form, or the expression form
    // (`nested` adds the parentheses a member of an operand list needs).
    std::string to_string(const std::map<Layer, std::string>& names, bool repr,
                          bool nested) const;
    std::string to_string(bool repr) const override;

    static std::shared_ptr<MaskSpec> deep_copy(const std::shared_ptr<MaskSpec>& source,
                                               DeepCopyMemo& memo);

    // Every layer the mask refers to, at any depth.
    void collect_layers(std::set<Layer>& layers) const;

    // Exchanges the contents (not the base part) with another specification, Properties
    // included.
    void swap_contents(MaskSpec& other) noexcept;

    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<MaskSpec>& spec, ErrorHandler& error);
    static std::shared_ptr<MaskSpec> read_record(VtzStream& stream, ErrorHandler& error);

    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<MaskSpec>& spec,
                        ErrorHandler& error);
    // Exactly what the document says, not normalised; null for another "type" or operand lists
    // nested deeper than max_mask_depth.
    static std::shared_ptr<MaskSpec> from_json(Store& store, const nlohmann::json& value,
                                               ErrorHandler& error);

  private:
    void swap_fields(MaskSpec& other) noexcept;
};

// Appends the operands that `a` contributes to an enclosing association.
void flatten_operands(const MaskSpec& a, std::vector<MaskSpec>& out);

// Hash consistent with MaskSpec equality.
struct MaskSpecHash {
    uint64_t operator()(const MaskSpec& a) const;
};

}  // namespace ostra
