#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"

namespace ostra {

struct DeepCopyMemo;
struct ErrorHandler;
class Interpolator;
class Store;
class VtzStream;

// Quantity equalised by a matching group.
enum class MatchObjective : uint8_t { Length = 0, Phase = 1, GroupDelay = 2 };
// What a group promises about bend counts.
enum class BendContract : uint8_t { Free = 0, EqualAdded = 1, Equal = 2 };

// "length", "phase", "group_delay"; empty for a code outside the table.
const char* match_objective_name(MatchObjective objective);
// "free", "equal_added", "equal"; empty for a code outside the table.
const char* bend_contract_name(BendContract bends);
// Text to code; false (code unchanged) for any other text.
bool parse_match_objective(const std::string& text, MatchObjective& objective);
bool parse_bend_contract(const std::string& text, BendContract& bends);
// Tolerance used when none is set: 0.001 (length), 0.005 (phase), 0.01 (group delay).
double default_match_tolerance(MatchObjective objective);

// One path-length matching group (type tag 36): the nets it matches, its targets and offsets
// (micrometres of effective length), the quantity equalised, the modal index of the optical
// objectives, tolerance, bend contract, spacing floor and whether a refusal is an error. Values
// not greater than 0 for frequency, tolerance and min_gap mean "not given".
class PathLengthMatching : public BaseType {
  public:
    std::vector<int64_t> nets;
    std::vector<double> target;
    std::vector<double> offsets;
    MatchObjective objective = MatchObjective::Length;
    std::shared_ptr<Interpolator> index;
    double frequency = 0.0;
    double tolerance = 0.0;
    BendContract bends = BendContract::Free;
    double min_gap = 0.0;
    bool strict = false;

    PathLengthMatching() : BaseType(TypeTag::PathLengthMatching) {}
    // Fresh identity, own properties; the index is shared.
    PathLengthMatching(const PathLengthMatching& other) = default;
    ~PathLengthMatching() override;

    // The tolerance in force: the stored one when positive, else the objective's default.
    double effective_tolerance() const;

    // The copy with its own index (shared with other copies of this request) and properties.
    std::shared_ptr<PathLengthMatching> deep_copy(DeepCopyMemo& memo) const;

    // Records the first failing check's message and returns false.
    bool validate(ErrorHandler& error) const;

    std::string to_string(bool repr) const override;

    friend bool operator==(const PathLengthMatching& a, const PathLengthMatching& b);

    // Object-store record (version 0).
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<PathLengthMatching>& matching,
                             ErrorHandler& error);
    // Null on a header mismatch or a damaged body; the reader does not validate.
    static std::shared_ptr<PathLengthMatching> read_record(VtzStream& stream, ErrorHandler& error);

    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<PathLengthMatching>& matching, ErrorHandler& error);
    // Null with the message for another "type"; an unknown "objective" or "bends" value is an
    // error ("Invalid 'objective' value." / "Invalid 'bends' value.").
    static std::shared_ptr<PathLengthMatching> from_json(Store& store, const nlohmann::json& value,
                                                         ErrorHandler& error);
};

}  // namespace ostra
