#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "core/structure3d.hpp"
#include "geometry/boolean_operation.hpp"

namespace ostra {

class Store;
class VtzStream;

// Set of solids keyed by object identity; iteration order is unspecified.
using Structure3DSet = std::unordered_set<std::shared_ptr<Structure3D>>;

// Boolean combination of solids: the union of `operand1` combined by `operation` with the union
// of `operand2`. Operands are shared, so constructive solids nest and share parts.
class ConstructiveSolid : public Structure3D {
  public:
    Structure3DSet operand1;
    Structure3DSet operand2;
    BooleanOperation operation = BooleanOperation::Union;

    ConstructiveSolid(const Structure3DSet& operand1, const Structure3DSet& operand2,
                      BooleanOperation operation, std::shared_ptr<Medium> medium);
    ~ConstructiveSolid() override;

    // "ConstructiveSolid(operation='+', operand1=[...], operand2=[...], medium=...)" or
    // "ConstructiveSolid from N + M operands".
    std::string to_string(bool repr) const override;
    // Deep copies copy every operand through the memo (shared operands stay shared); shallow
    // copies share the operands. The medium is shared.
    std::shared_ptr<Structure3D> copy(bool deep, DeepCopyMemo& memo) const override;
    // Union and symmetric difference: both sets' bounds; intersection: the overlap of the two
    // sets' bounds (all zero when they do not overlap with positive volume); difference: the
    // first set's bounds. An empty set contributes the empty box.
    Box3 bounds(ErrorHandler& error) const override;
    // Operands of both sets; `recursive` counts the leaves of nested constructive solids instead.
    uint64_t operand_count(bool recursive) const;
    // Quick emptiness test by set sizes and, for intersections, by disjoint bounding boxes. A
    // false answer does not promise a non-empty solid.
    bool is_empty(ErrorHandler& error) const;

    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<ConstructiveSolid>& solid, ErrorHandler& error);
    // Null when the header, the medium or any operand cannot be read.
    static std::shared_ptr<ConstructiveSolid> read_record(VtzStream& stream, ErrorHandler& error);
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<ConstructiveSolid>& solid, ErrorHandler& error);
    // Null for another "type" or when an operand or the medium cannot be read; missing keys and
    // wrong kinds throw the JSON library's exceptions.
    static std::shared_ptr<ConstructiveSolid> from_json(Store& store, const nlohmann::json& value,
                                                        ErrorHandler& error);
};

std::shared_ptr<ConstructiveSolid> make_constructive_solid(const Structure3DSet& operand1,
                                                           const Structure3DSet& operand2,
                                                           BooleanOperation operation,
                                                           std::shared_ptr<Medium> medium);

// "+", "*", "-" or "^"; "+" for any other value.
const char* boolean_operation_to_json(BooleanOperation operation);
// The operation of one of those texts; union for any other JSON value.
BooleanOperation boolean_operation_from_json(const nlohmann::json& value);

}  // namespace ostra
