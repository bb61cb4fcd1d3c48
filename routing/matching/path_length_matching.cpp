// Path-length matching groups: names, validation, equality and text forms.

#include "routing/matching/path_length_matching.hpp"

#include <cmath>
#include <cstdio>
#include <set>

#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/interpolator.hpp"
#include "core/properties.hpp"

namespace ostra {

namespace {

// Indexed by the enums' numeric codes 0 to 2, so entry order must follow the enum values; the name
// and parse functions below both read these tables.
const char* const objective_names[] = {"length", "phase", "group_delay"};
const char* const bend_names[] = {"free", "equal_added", "equal"};

std::string format_number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    return buffer;
}

// Writes a Python-style tuple: a single value gets a trailing comma, as in (3,), and no values
// give ().
template <class T, class Format>
std::string format_tuple(const std::vector<T>& values, Format format) {
    std::string text = "(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += format(values[i]);
    }
    if (values.size() == 1) text += ",";
    return text + ")";
}

// Element-wise ==, so a NaN never equals anything, itself included, while -0 equals 0.
bool numbers_equal(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace

const char* match_objective_name(MatchObjective objective) {
    const auto code = static_cast<uint8_t>(objective);
    // Codes outside the table give an empty name.
    return code < 3 ? objective_names[code] : "";
}

const char* bend_contract_name(BendContract bends) {
    const auto code = static_cast<uint8_t>(bends);
    return code < 3 ? bend_names[code] : "";
}

// Exact, case-sensitive match; on failure objective is left unchanged.
bool parse_match_objective(const std::string& text, MatchObjective& objective) {
    for (uint8_t code = 0; code < 3; ++code)
        if (text == objective_names[code]) {
            objective = static_cast<MatchObjective>(code);
            return true;
        }
    return false;
}

bool parse_bend_contract(const std::string& text, BendContract& bends) {
    for (uint8_t code = 0; code < 3; ++code)
        if (text == bend_names[code]) {
            bends = static_cast<BendContract>(code);
            return true;
        }
    return false;
}

// Phase defaults to 0.005, group delay to 0.01, length and any other code to 0.001.
double default_match_tolerance(MatchObjective objective) {
    switch (objective) {
        case MatchObjective::Phase:
            return 0.005;
        case MatchObjective::GroupDelay:
            return 0.01;
        default:
            return 0.001;
    }
}

PathLengthMatching::~PathLengthMatching() = default;

double PathLengthMatching::effective_tolerance() const {
    // A zero tolerance means the objective's default, so 0 under phase acts as 0.005.
    return tolerance > 0 ? tolerance : default_match_tolerance(objective);
}

std::shared_ptr<PathLengthMatching> PathLengthMatching::deep_copy(DeepCopyMemo& memo) const {
    auto copy = std::make_shared<PathLengthMatching>(*this);
    // The interpolator is copied through memo instead of being shared with the source; a null
    // index stays null.
    if (index) copy->index = deep_copy_interpolator(*index, memo);
    copy->copy_properties(*this);
    return copy;
}

// Checks run in a fixed order, and the first failure sets its message and returns false.
bool PathLengthMatching::validate(ErrorHandler& error) const {
    std::set<int64_t> seen;
    for (int64_t net : nets) {
        if (net < 0) {
            error.set_error("Net indices in 'nets' must be non-negative.");
            return false;
        }
        // set::insert reports false for an index already seen, catching repeats.
        if (!seen.insert(net).second) {
            error.set_error("Net index " + std::to_string(net) + " repeated in 'nets'.");
            return false;
        }
    }
    if (frequency < 0) {
        error.set_error("'frequency' cannot be negative.");
        return false;
    }
    if (!std::isfinite(frequency)) {
        error.set_error("'frequency' must be finite.");
        return false;
    }
    if (objective == MatchObjective::Phase || objective == MatchObjective::GroupDelay) {
        // Frequency is already non-negative and finite here, so this asks whether it is zero while
        // index is null.
        if (!(frequency > 0) && !index) {
            error.set_error(std::string("Objective '") + match_objective_name(objective) +
                            "' requires 'index' -- an interpolator over curvature holding " +
                            (objective == MatchObjective::Phase ? "n_eff" : "n_group") +
                            " values -- or 'frequency', to mode-solve one from the route's own "
                            "cross-section.");
            return false;
        }
    } else if (index) {
        error.set_error("'index' is only used by the optical objectives.");
        return false;
    } else if (frequency != 0) {
        error.set_error("'frequency' is only used by the optical objectives.");
        return false;
    }
    if (tolerance < 0) {
        error.set_error("'tolerance' cannot be negative.");
        return false;
    }
    if (!std::isfinite(tolerance)) {
        error.set_error("'tolerance' must be finite.");
        return false;
    }
    if (min_gap < 0) {
        error.set_error("'min_gap' cannot be negative.");
        return false;
    }
    if (!std::isfinite(min_gap)) {
        error.set_error("'min_gap' must be finite.");
        return false;
    }
    // With no nets the sizes of target and offsets are not checked.
    if (nets.empty()) return true;
    // Zero or one target always passes; two or more must match the net count.
    if (target.size() >= 2 && target.size() != nets.size()) {
        error.set_error("'target' must be a single value or one value per net (" +
                        std::to_string(nets.size()) + "), not " + std::to_string(target.size()) +
                        ".");
        return false;
    }
    if (!offsets.empty() && offsets.size() != nets.size()) {
        error.set_error("'offsets' must have one value per net (" + std::to_string(nets.size()) +
                        "), not " + std::to_string(offsets.size()) + ".");
        return false;
    }
    return true;
}

std::string PathLengthMatching::to_string(bool repr) const {
    if (!repr)
        return "PathLengthMatching " + std::to_string(nets.size()) + " net(s), " +
               match_objective_name(objective);
    // The repr form lists fields as keyword arguments, with target as None, a bare number or a
    // tuple by its size.
    std::string text = "PathLengthMatching(nets=" +
                       format_tuple(nets, [](int64_t n) { return std::to_string(n); }) +
                       ", target=";
    if (target.empty())
        text += "None";
    else if (target.size() == 1)
        text += format_number(target[0]);
    else
        text += format_tuple(target, format_number);
    if (!offsets.empty()) text += ", offsets=" + format_tuple(offsets, format_number);
    text += std::string(", objective=\"") + match_objective_name(objective) + "\"";
    // Frequency and min_gap appear only when positive, strict only when set.
    if (frequency > 0) text += ", frequency=" + format_number(frequency);
    // Tolerance is printed through effective_tolerance, so a stored 0 shows the default.
    text += ", tolerance=" + format_number(effective_tolerance());
    text += std::string(", bends=\"") + bend_contract_name(bends) + "\"";
    if (min_gap > 0) text += ", min_gap=" + format_number(min_gap);
    if (strict) text += ", strict=True";
    return text + ")";
}

bool operator==(const PathLengthMatching& a, const PathLengthMatching& b) {
    // Identity short-circuits first, so an object holding a NaN target still equals itself
    // although a copy of it would not.
    if (&a == &b) return true;
    if (a.nets != b.nets || !numbers_equal(a.target, b.target) ||
        !numbers_equal(a.offsets, b.offsets) || a.objective != b.objective ||
        !(a.frequency == b.frequency) || !(a.tolerance == b.tolerance) ||
        !(a.min_gap == b.min_gap) || a.bends != b.bends || a.strict != b.strict)
        return false;
    // Index interpolators match when they are the same pointer, both null included, or both
    // present and equal by value.
    if (a.index == b.index) return true;
    return a.index && b.index && *a.index == *b.index;
}

}  // namespace ostra
