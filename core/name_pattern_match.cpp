// Matching names against a compiled name pattern: the automaton and the backtracking engine.

#include <algorithm>
#include <string>

#include "core/interrupt.hpp"
#include "core/name_pattern.hpp"

namespace ostra {

char32_t next_character(std::string_view text, std::size_t& at, bool surrogates) {
    constexpr char32_t replacement = 0xFFFD;
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    int length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED && !surrogates) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return replacement;
    }
    for (int i = 1; i < length; ++i) {
        if (at >= text.size()) return replacement;
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < low || byte > high) return replacement;
        value = (value << 6) | (byte & 0x3F);
        ++at;
        low = 0x80;
        high = 0xBF;
    }
    return value;
}

bool NamePattern::CharacterSet::contains(char32_t c) const {
    if (c < 128) return ascii[c];
    auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                  [](char32_t value, const auto& range) {
                                      return value < range.first;
                                  });
    return after != ranges.begin() && std::prev(after)->second >= c;
}

namespace {

using Instruction = NamePattern::Instruction;

bool is_word(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t character_count(std::string_view name) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < name.size(); ++count) next_character(name, at);
    return count;
}

// A back-reference compares its text as one block of memory: this many characters take about
// the time of one step of the engine, even when the name is not in the cache.
constexpr std::size_t characters_per_step = 16;

// Counts the steps of a match; every 65536 steps, polls for Ctrl-C and the step limit.
class StepBudget {
public:
    StepBudget(std::string_view name, ErrorHandler& error) : name_(name), error_(error) {}

    // False, with the error recorded, when the match must stop.
    bool spend(uint64_t steps) {
        steps_ += steps;
        if (steps_ < next_poll_) return true;
        next_poll_ = steps_ + 0x10000;
        if (stop_for_interrupt(error_)) return false;
        if (steps_ <= NamePattern::max_match_steps) return true;
        error_.set_error("Matching a query pattern against a name of " +
                         std::to_string(character_count(name_)) + " characters takes more than " +
                         std::to_string(NamePattern::max_match_steps) + " steps.");
        return false;
    }

private:
    std::string_view name_;
    ErrorHandler& error_;
    uint64_t steps_ = 0;
    uint64_t next_poll_ = 0x10000;
};

// Per-thread work space of the automaton, reused so that a large pattern costs nothing per name
// that its start does not reach. A mark holds the generation in which its instruction was last
// added.
struct AutomatonSpace {
    std::vector<uint64_t> mark;
    uint64_t generation = 0;
    std::vector<uint32_t> current, next, stack;
};

thread_local AutomatonSpace automaton_space;

// An entry of the backtracking stack: a place to resume at, a register value to put back, or the
// start of a lookahead (its instruction, and the position it tests at).
struct Saved {
    enum Kind : uint32_t { resume, restore, look };
    Kind kind;
    uint32_t index;  // resume: instruction; restore: register; look: the look_ahead instruction
    int64_t value;   // resume, look: position; restore: the register's value
};

struct BacktrackingSpace {
    std::u32string name;
    std::vector<int64_t> registers;
    std::vector<Saved> stack;
};

// Gives back the memory of a large match when it ends.
struct TrimmedAfterwards {
    BacktrackingSpace& space;

    ~TrimmedAfterwards() {
        constexpr std::size_t kept = 1 << 16;
        if (space.name.capacity() > kept) std::u32string().swap(space.name);
        if (space.stack.capacity() > kept) std::vector<Saved>().swap(space.stack);
    }
};

thread_local BacktrackingSpace backtracking_space;

}  // namespace

bool NamePattern::matches(std::string_view name, ErrorHandler& error) const {
    return backtracking_ ? run_backtracking(name, error) : run_automaton(name, error);
}

bool NamePattern::run_automaton(std::string_view name, ErrorHandler& error) const {
    using I = Instruction;
    AutomatonSpace& space = automaton_space;
    const std::size_t n = name.size();
    if (space.mark.size() < program_.size()) space.mark.resize(program_.size(), 0);
    const uint64_t base = space.generation + 1;
    space.generation += n + 1;  // at most one generation per character
    StepBudget budget(name, error);
    bool stopped = false;

    // The state at the current position: its byte offset and character index, whether the
    // character before it is a word character, and the character at it (with the offset after
    // it) when it is not the end.
    std::size_t at = 0, index = 0, after = 0;
    bool word_before = false;
    char32_t c = n > 0 ? next_character(name, after) : 0;

    // Adds to `list` the consuming instructions and the match reachable from `start` without
    // consuming, at the current position.
    auto add = [&](uint32_t start, std::vector<uint32_t>& list) {
        const uint64_t generation = base + index;
        space.stack.push_back(start);
        while (!space.stack.empty()) {
            const uint32_t i = space.stack.back();
            space.stack.pop_back();
            if (space.mark[i] == generation) continue;
            space.mark[i] = generation;
            if (!budget.spend(1)) {
                stopped = true;
                space.stack.clear();
                return;
            }
            const I& in = program_[i];
            bool pass = false;
            switch (in.op) {
                case I::character:
                case I::set:
                case I::match:
                    list.push_back(i);
                    break;
                case I::jump:
                    space.stack.push_back(in.x);
                    break;
                case I::split:
                    space.stack.push_back(in.y);
                    space.stack.push_back(in.x);
                    break;
                case I::assert_begin:
                    pass = at == 0;
                    break;
                case I::assert_end:
                    pass = at == n;
                    break;
                case I::word_boundary:
                case I::not_word_boundary:
                    pass = word_before != (at < n && is_word(c));
                    if (in.op == I::not_word_boundary) pass = !pass;
                    break;
                default:  // backtracking instructions do not occur here
                    break;
            }
            if (pass) space.stack.push_back(i + 1);
        }
    };

    space.current.clear();
    add(0, space.current);
    while (at < n && !space.current.empty() && !stopped) {
        const char32_t consumed = c;
        at = after;
        ++index;
        word_before = is_word(consumed);
        if (at < n) c = next_character(name, after);
        space.next.clear();
        for (uint32_t i : space.current) {
            const I& in = program_[i];
            if (in.op == I::character ? in.x == consumed
                                      : in.op == I::set && sets_[in.x].contains(consumed)) {
                add(i + 1, space.next);
                if (stopped) break;
            }
        }
        space.current.swap(space.next);
    }
    if (stopped || at < n) return false;
    for (uint32_t i : space.current)
        if (program_[i].op == I::match) return true;
    return false;
}

bool NamePattern::run_backtracking(std::string_view name, ErrorHandler& error) const {
    using I = Instruction;
    BacktrackingSpace& space = backtracking_space;
    const TrimmedAfterwards trimmed{space};
    space.name.clear();
    for (std::size_t at = 0; at < name.size();) space.name.push_back(next_character(name, at));
    const std::u32string& text = space.name;
    const std::size_t n = text.size();
    std::vector<int64_t>& registers = space.registers;
    registers.assign(registers_, -1);
    std::vector<Saved>& stack = space.stack;
    stack.clear();
    StepBudget budget(name, error);

    auto save = [&](Saved::Kind kind, uint32_t index, int64_t value) {
        stack.push_back({kind, index, value});
        if (stack.size() <= max_saved_states) return true;
        error.set_error("Matching a query pattern against a name of " + std::to_string(n) +
                        " characters needs more than " + std::to_string(max_saved_states) +
                        " positions to return to.");
        return false;
    };
    auto set_register = [&](uint32_t r, int64_t value) {
        if (registers[r] == value) return true;
        if (!save(Saved::restore, r, registers[r])) return false;
        registers[r] = value;
        return true;
    };

    uint32_t pc = 0;
    std::size_t pos = 0;
    while (true) {
        if (!budget.spend(1)) return false;
        const I& in = program_[pc];
        bool ok = true;
        switch (in.op) {
            case I::character:
                ok = pos < n && text[pos] == in.x;
                ++pos;
                ++pc;
                break;
            case I::set:
                ok = pos < n && sets_[in.x].contains(text[pos]);
                ++pos;
                ++pc;
                break;
            case I::split:
                if (!save(Saved::resume, in.y, static_cast<int64_t>(pos))) return false;
                pc = in.x;
                break;
            case I::jump:
                pc = in.x;
                break;
            case I::assert_begin:
                ok = pos == 0;
                ++pc;
                break;
            case I::assert_end:
                ok = pos == n;
                ++pc;
                break;
            case I::word_boundary:
            case I::not_word_boundary:
                ok = (pos > 0 && is_word(text[pos - 1])) != (pos < n && is_word(text[pos]));
                if (in.op == I::not_word_boundary) ok = !ok;
                ++pc;
                break;
            case I::match:
                if (pos == n) return true;
                ok = false;
                break;
            case I::save:
                if (!set_register(in.x, static_cast<int64_t>(pos))) return false;
                ++pc;
                break;
            case I::clear:
                if (!budget.spend(in.y - in.x)) return false;
                for (uint32_t r = in.x; r < in.y; ++r)
                    if (!set_register(r, -1)) return false;
                ++pc;
                break;
            case I::progress:
                ok = registers[in.x] != static_cast<int64_t>(pos);
                ++pc;
                break;
            case I::back_reference: {
                ++pc;
                const int64_t first = registers[in.x], last = registers[in.x + 1];
                if (first < 0 || last < 0) break;  // a group that did not take part: empty
                const auto length = static_cast<std::size_t>(last - first);
                // Text that cannot fit in the rest of the name is not compared at all.
                ok = length <= n - pos;
                if (ok && !budget.spend(length / characters_per_step)) return false;
                ok = ok && std::equal(text.begin() + first, text.begin() + last,
                                      text.begin() + pos);
                pos += length;
                break;
            }
            case I::look_ahead:
                if (!save(Saved::look, pc, static_cast<int64_t>(pos))) return false;
                ++pc;
                break;
            case I::look_end: {
                std::size_t start = stack.size();
                while (stack[--start].kind != Saved::look) {
                }
                const Saved look = stack[start];
                const I& ahead = program_[look.index];
                if (!budget.spend(stack.size() - start)) return false;
                if (ahead.y == 0) {
                    // The lookahead holds: it is not tried again, but what it captured stays,
                    // to be put back when the match returns before it.
                    std::size_t kept = start;
                    for (std::size_t i = start + 1; i < stack.size(); ++i)
                        if (stack[i].kind == Saved::restore) stack[kept++] = stack[i];
                    stack.resize(kept);
                    pos = static_cast<std::size_t>(look.value);
                    pc = ahead.x;
                } else {
                    // A negative lookahead whose text was found fails, leaving no captures.
                    for (; stack.size() > start; stack.pop_back())
                        if (stack.back().kind == Saved::restore)
                            registers[stack.back().index] = stack.back().value;
                    ok = false;
                }
                break;
            }
        }
        // On a failure, returns to the latest place to resume at, putting registers back, and
        // passes every lookahead whose text was not found: a negative one holds there.
        while (!ok) {
            if (stack.empty()) return false;
            const Saved saved = stack.back();
            stack.pop_back();
            if (saved.kind == Saved::restore) {
                registers[saved.index] = saved.value;
            } else if (saved.kind == Saved::resume) {
                pc = saved.index;
                pos = static_cast<std::size_t>(saved.value);
                ok = true;
            } else if (program_[saved.index].y == 1) {
                pc = program_[saved.index].x;
                pos = static_cast<std::size_t>(saved.value);
                ok = true;
            }
        }
    }
}

}  // namespace ostra
