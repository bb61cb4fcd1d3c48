// Reading a name pattern and compiling it into the program of one of the two engines.

#include "core/name_pattern.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/interrupt.hpp"

namespace ostra {

namespace {

using Fault = NamePattern::Fault;
using Instruction = NamePattern::Instruction;
using CharacterSet = NamePattern::CharacterSet;
using Ranges = std::vector<std::pair<char32_t, char32_t>>;

constexpr char32_t max_code_point = 0x10FFFF;
constexpr uint64_t unbounded = std::numeric_limits<uint64_t>::max();
// Counts are kept below this (larger ones only make a program too large); their digits decide
// which of two counts is larger.
constexpr uint64_t max_count = uint64_t{1} << 59;
// Sizes saturate just above the limit.
constexpr uint64_t size_cap = NamePattern::max_program_size + 1;

uint64_t capped(uint64_t size) { return std::min(size, size_cap); }

uint64_t capped_product(uint64_t size, uint64_t count) {
    if (size == 0 || count == 0) return 0;
    return count > size_cap / size ? size_cap : capped(size * count);
}

// A node of the parsed pattern. Children are always created before their parent, so the node
// list in order is a post-order walk.
struct Node {
    enum Kind : uint8_t {
        character, set, assertion, concat, alternation, repeat, group, back_reference, look_ahead
    };
    Kind kind = concat;
    bool greedy = true;     // repeat
    bool negative = false;  // look_ahead
    bool nullable = true;   // matches the empty text
    // character: the code point; set: index into the sets; assertion: the instruction;
    // group, back_reference: the group number; repeat: the first group number inside.
    uint32_t value = 0;
    uint32_t group_end = 0;     // repeat: one past the last group number inside
    uint64_t min = 0, max = 0;  // repeat; max is `unbounded` for no upper bound
    uint64_t size = 0;          // instructions of the automaton program, saturated
    std::vector<uint32_t> children;
};

bool is_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Sorted, merged ranges.
Ranges normalized(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end());
    Ranges result;
    for (const auto& range : ranges) {
        if (!result.empty() && range.first <= result.back().second + 1)
            result.back().second = std::max(result.back().second, range.second);
        else
            result.push_back(range);
    }
    return result;
}

// Every code point outside the ranges.
Ranges complement(const Ranges& ranges) {
    Ranges result;
    char32_t next = 0;
    for (const auto& range : normalized(ranges)) {
        if (range.first > next) result.push_back({next, range.first - 1});
        next = range.second + 1;
    }
    if (next <= max_code_point) result.push_back({next, max_code_point});
    return result;
}

// The characters of `\d \s \w`, or of their complements for the capital letters. `\s` takes
// white space and line terminators with the Unicode space separators. Made once: a class may
// name them millions of times.
const Ranges& class_escape_ranges(char32_t letter) {
    static const std::array<Ranges, 6> tables = [] {
        const Ranges digits = {{'0', '9'}};
        const Ranges spaces = {{0x09, 0x0D}, {0x20, 0x20}, {0xA0, 0xA0}, {0x1680, 0x1680},
                               {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
                               {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
        const Ranges word = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
        return std::array<Ranges, 6>{digits, spaces, word,
                                     complement(digits), complement(spaces), complement(word)};
    }();
    const std::size_t kind = (letter | 0x20) == 'd' ? 0 : (letter | 0x20) == 's' ? 1 : 2;
    return tables[kind + (letter >= 'A' && letter <= 'Z' ? 3 : 0)];
}

bool is_class_escape(char32_t c) {
    return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W';
}

CharacterSet character_set(const Ranges& ranges) {
    CharacterSet set;
    for (auto [first, last] : normalized(ranges)) {
        for (; first <= last && first < 128; ++first) set.ascii.set(first);
        if (first <= last) set.ranges.push_back({first, last});
    }
    return set;
}

// A repetition count as read: its value (kept below max_count) and its digits.
struct Count {
    uint64_t value = 0;
    std::string_view digits;  // without leading zeros
};

// `value` followed by the decimal digit `digit`, kept below max_count.
uint64_t decimal_step(uint64_t value, char digit) {
    return std::min(value * 10 + static_cast<uint64_t>(digit - '0'), max_count);
}

bool larger(const Count& a, const Count& b) {
    if (a.digits.size() != b.digits.size()) return a.digits.size() > b.digits.size();
    return a.digits > b.digits;
}

// Recursive descent over the ECMAScript grammar; recursion deepens only with nested groups,
// which are limited to NamePattern::max_nesting. Faults are thrown as NamePattern::Fault.
//
// Every item read is sized as it ends; an item that compiles to nothing (an empty group, a
// count of zero, a back-reference to a group that has not closed) is dropped at once, and the
// pattern is refused as soon as the items kept so far would compile to more instructions than
// the limit, so memory stays in proportion to the limit whatever the length of the text. A class
// merges its members whenever they have doubled since it last did, so that it holds at most about
// twice the ranges of the set it names (which the code points bound), however many members it
// lists.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::vector<Node> nodes;
    std::vector<CharacterSet> sets;
    uint32_t groups = 0;  // capturing groups opened

    uint32_t parse() {
        const uint32_t root = disjunction(0);
        if (!at_end()) throw Fault::syntax;  // a ')' without its '('
        if (max_reference_ > groups) throw Fault::syntax;
        return root;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    uint64_t live_ = 0;           // instructions of the items kept so far
    uint64_t max_reference_ = 0;  // the largest group number referred to
    std::vector<bool> closed_;    // by group number - 1
    std::size_t next_poll_ = 0;   // the position at which poll() next looks

    bool at_end() const { return pos_ >= text_.size(); }
    // Stops on Ctrl-C; every loop over the text calls it, and it looks once per 64 KiB read.
    void poll() {
        if (pos_ < next_poll_) return;
        next_poll_ = pos_ + 0x10000;
        if (interrupt_pending()) throw Fault::interrupted;
    }
    // Multi-byte characters hold no ASCII bytes, so ASCII syntax can be tested byte by byte.
    bool next_is(char c, std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() && text_[pos_ + ahead] == c;
    }
    char32_t take() {
        if (at_end()) throw Fault::syntax;
        return next_character(text_, pos_, true);
    }

    uint32_t add(Node node) {
        nodes.push_back(std::move(node));
        return static_cast<uint32_t>(nodes.size() - 1);
    }

    // Records that the items kept so far compile to `before` + `size` instructions.
    void account(uint64_t before, uint64_t size) {
        live_ = capped(before + size);
        if (live_ + 1 > NamePattern::max_program_size) throw Fault::too_large;
    }

    uint32_t leaf(Node::Kind kind, uint32_t value, bool nullable) {
        Node node;
        node.kind = kind;
        node.value = value;
        node.nullable = nullable;
        node.size = 1;
        return add(std::move(node));
    }

    uint32_t set_leaf(const Ranges& ranges) {
        sets.push_back(character_set(ranges));
        return leaf(Node::set, static_cast<uint32_t>(sets.size() - 1), false);
    }

    uint32_t nothing() { return add(Node{}); }

    uint32_t disjunction(int depth) {
        if (depth > NamePattern::max_nesting) throw Fault::too_large;
        const uint64_t before = live_;
        Node node;
        node.kind = Node::alternation;
        node.nullable = false;
        while (true) {
            poll();
            const uint32_t branch = alternative(depth);
            node.children.push_back(branch);
            node.size = capped(node.size + nodes[branch].size);
            node.nullable = node.nullable || nodes[branch].nullable;
            if (!next_is('|')) break;
            ++pos_;
            node.size = capped(node.size + 2);
            account(before, node.size);
        }
        if (node.children.size() == 1) return node.children[0];
        if (node.size == 2 * (node.children.size() - 1)) {  // every branch empty: `(?:|)`
            live_ = before;
            return nothing();
        }
        return add(std::move(node));
    }

    uint32_t alternative(int depth) {
        const uint64_t before = live_;
        Node node;
        while (!at_end() && !next_is('|') && !next_is(')')) {
            poll();
            const std::size_t node_mark = nodes.size(), set_mark = sets.size();
            const uint64_t term_before = live_;
            const uint32_t item = term(depth);
            if (nodes[item].size == 0) {  // compiles to nothing
                nodes.resize(node_mark);
                sets.resize(set_mark);
                live_ = term_before;
                continue;
            }
            node.children.push_back(item);
            node.size = capped(node.size + nodes[item].size);
            node.nullable = node.nullable && nodes[item].nullable;
            account(before, node.size);
        }
        if (node.children.size() == 1) return node.children[0];
        return add(std::move(node));
    }

    bool quantifier_follows() const {
        return next_is('*') || next_is('+') || next_is('?') || next_is('{');
    }

    uint32_t term(int depth) {
        int op = -1;
        std::size_t length = 1;
        if (next_is('^')) op = Instruction::assert_begin;
        if (next_is('$')) op = Instruction::assert_end;
        if (next_is('\\') && (next_is('b', 1) || next_is('B', 1))) {
            op = next_is('b', 1) ? Instruction::word_boundary : Instruction::not_word_boundary;
            length = 2;
        }
        if (op >= 0) {
            pos_ += length;
            if (quantifier_follows()) throw Fault::syntax;
            return leaf(Node::assertion, static_cast<uint32_t>(op), true);
        }
        const uint32_t first_group = groups;
        const uint32_t item = atom(depth);
        return quantified(item, first_group);
    }

    Count number() {
        if (at_end() || !is_digit(static_cast<unsigned char>(text_[pos_]))) throw Fault::syntax;
        while (next_is('0') && pos_ + 1 < text_.size() &&
               is_digit(static_cast<unsigned char>(text_[pos_ + 1]))) {
            ++pos_;
            poll();
        }
        Count count;
        const std::size_t start = pos_;
        while (!at_end() && is_digit(static_cast<unsigned char>(text_[pos_]))) {
            count.value = decimal_step(count.value, text_[pos_++]);
            poll();
        }
        count.digits = text_.substr(start, pos_ - start);
        if (count.digits == "0") count.digits = {};
        return count;
    }

    uint32_t quantified(uint32_t item, uint32_t first_group) {
        if (!quantifier_follows()) return item;
        uint64_t min = 0, max = unbounded;
        const char c = text_[pos_++];
        if (c == '+') {
            min = 1;
        } else if (c == '?') {
            max = 1;
        } else if (c == '{') {
            const Count low = number();
            Count high = low;
            min = low.value;
            max = low.value;
            if (next_is(',')) {
                ++pos_;
                if (next_is('}')) {
                    max = unbounded;
                } else {
                    high = number();
                    max = high.value;
                }
            }
            if (!next_is('}')) throw Fault::syntax;
            ++pos_;
            if (max != unbounded && larger(low, high)) throw Fault::syntax;
        }
        Node node;
        node.kind = Node::repeat;
        node.greedy = !next_is('?');
        if (!node.greedy) ++pos_;
        const Node& child = nodes[item];
        node.min = min;
        node.max = max;
        node.value = first_group + 1;
        node.group_end = groups + 1;
        node.nullable = min == 0 || child.nullable;
        const uint64_t optional = max == unbounded ? capped(child.size + 2)
                                                   : capped_product(child.size + 1, max - min);
        node.size = child.size == 0 ? 0 : capped(capped_product(child.size, min) + optional);
        node.children.push_back(item);
        return add(std::move(node));
    }

    uint32_t atom(int depth) {
        const char32_t c = take();
        switch (c) {
            case '.':
                return set_leaf(complement({{'\n', '\n'}, {'\r', '\r'}, {0x2028, 0x2029}}));
            case '(':
                return group(depth);
            case '[':
                return class_set();
            case '\\':
                return atom_escape();
            case '*':
            case '+':
            case '?':
            case '{':
                throw Fault::syntax;  // nothing to repeat
            default:
                return leaf(Node::character, c, false);
        }
    }

    uint32_t group(int depth) {
        Node node;
        uint32_t number = 0;
        if (next_is('?')) {
            if (next_is(':', 1)) {
                pos_ += 2;
                const uint32_t inner = disjunction(depth + 1);
                if (!next_is(')')) throw Fault::syntax;
                ++pos_;
                return inner;
            }
            if (!next_is('=', 1) && !next_is('!', 1)) throw Fault::syntax;
            node.kind = Node::look_ahead;
            node.negative = next_is('!', 1);
            pos_ += 2;
        } else {
            node.kind = Node::group;
            number = ++groups;
            closed_.push_back(false);
        }
        const uint32_t inner = disjunction(depth + 1);
        if (!next_is(')')) throw Fault::syntax;
        ++pos_;
        node.children.push_back(inner);
        if (node.kind == Node::look_ahead) {
            // (?=) is no test at all, but (?!) fails everywhere.
            node.size = nodes[inner].size == 0 && !node.negative ? 0 : capped(nodes[inner].size + 2);
            node.nullable = true;
        } else {
            closed_[number - 1] = true;
            node.value = number;
            node.size = nodes[inner].size;
            node.nullable = nodes[inner].nullable;
        }
        return add(std::move(node));
    }

    uint32_t atom_escape() {
        if (at_end()) throw Fault::syntax;
        if (is_class_escape(static_cast<unsigned char>(text_[pos_])))
            return set_leaf(class_escape_ranges(take()));
        if (next_is('0') || !is_digit(static_cast<unsigned char>(text_[pos_])))
            return leaf(Node::character, character_escape(false), false);
        // A back-reference; one to a group that has not closed yet always matches the empty
        // text (the group's capture is unset there), so it compiles to nothing.
        uint64_t number = 0;
        while (!at_end() && is_digit(static_cast<unsigned char>(text_[pos_]))) {
            number = decimal_step(number, text_[pos_++]);
            poll();
        }
        max_reference_ = std::max(max_reference_, number);
        if (number > groups || !closed_[number - 1]) return nothing();
        return leaf(Node::back_reference, static_cast<uint32_t>(number), true);
    }

    // Up to `digits` further octal digits after `value`, while the value stays below 256.
    char32_t octal(char32_t value, int digits) {
        for (int i = 0; i < digits && !at_end() && text_[pos_] >= '0' && text_[pos_] <= '7' &&
                        value * 8 + (text_[pos_] - '0') <= 0xFF;
             ++i)
            value = value * 8 + (text_[pos_++] - '0');
        return value;
    }

    // The character of an escape after its backslash, other than a class escape, a word
    // boundary and a back-reference.
    char32_t character_escape(bool in_class) {
        const char32_t c = take();
        switch (c) {
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case 'v': return '\v';
            case 'c': {
                const char32_t letter = take();
                if (!is_letter(letter)) throw Fault::syntax;
                return letter % 32;
            }
            case 'x':
            case 'u': {
                const int digits = c == 'x' ? 2 : 4;
                char32_t value = 0;
                for (int i = 0; i < digits; ++i) {
                    const int digit = at_end() ? -1 : hex_value(take());
                    if (digit < 0) throw Fault::syntax;
                    value = value * 16 + static_cast<char32_t>(digit);
                }
                return value;
            }
            case 'b':
                if (in_class) return '\b';
                throw Fault::syntax;
            case 'B':
                throw Fault::syntax;
            default:
                // Octal after \0 and, in a class, after any octal digit, as browsers read them.
                if (c == '0' || (in_class && c >= '1' && c <= '7')) return octal(c - '0', 2);
                if (is_digit(c)) throw Fault::syntax;
                return c;  // identity escape
        }
    }

    // One member of a class: a character, or -1 with `ranges` filled for a class escape.
    int64_t class_atom(Ranges& ranges) {
        const char32_t c = take();
        if (c != '\\') return c;
        if (at_end()) throw Fault::syntax;
        if (is_class_escape(static_cast<unsigned char>(text_[pos_]))) {
            ranges = class_escape_ranges(take());
            return -1;
        }
        return character_escape(true);
    }

    uint32_t class_set() {
        const bool negate = next_is('^');
        if (negate) ++pos_;
        Ranges ranges;
        std::size_t merged = 0;  // ranges left by the last merge
        while (true) {
            poll();
            if (at_end()) throw Fault::syntax;
            if (next_is(']')) {
                ++pos_;
                break;
            }
            Ranges escape_ranges;
            const int64_t first = class_atom(escape_ranges);
            if (next_is('-') && pos_ + 1 < text_.size() && !next_is(']', 1)) {
                ++pos_;
                Ranges unused;
                const int64_t last = class_atom(unused);
                if (first < 0 || last < 0 || last < first) throw Fault::syntax;
                ranges.push_back({static_cast<char32_t>(first), static_cast<char32_t>(last)});
            } else if (first < 0) {
                ranges.insert(ranges.end(), escape_ranges.begin(), escape_ranges.end());
            } else {
                ranges.push_back({static_cast<char32_t>(first), static_cast<char32_t>(first)});
            }
            if (ranges.size() > 2 * merged + 64) {
                ranges = normalized(std::move(ranges));
                merged = ranges.size();
            }
        }
        return set_leaf(negate ? complement(ranges) : normalized(ranges));
    }
};

// Group numbers referred to by back-references, sorted; group k saves into registers
// 2i and 2i + 1 of its place i in this list.
std::vector<uint32_t> referenced_groups(const std::vector<Node>& nodes) {
    std::vector<uint32_t> groups;
    for (const Node& node : nodes)
        if (node.kind == Node::back_reference) groups.push_back(node.value);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

// The place in `groups` of the first group numbered `number` or more.
uint32_t group_slot(const std::vector<uint32_t>& groups, uint32_t number) {
    return static_cast<uint32_t>(std::lower_bound(groups.begin(), groups.end(), number) -
                                 groups.begin());
}

// Instructions a node compiles to in the backtracking program, saturated just above the limit:
// the automaton's, with saves of referenced groups, clears of captures at each repetition and
// checks that a repetition beyond its minimum consumed something.
std::vector<uint64_t> backtracking_sizes(const std::vector<Node>& nodes,
                                         const std::vector<uint32_t>& referenced) {
    std::vector<uint64_t> size(nodes.size(), 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        uint64_t total = 0;
        switch (node.kind) {
            case Node::character:
            case Node::set:
            case Node::assertion:
            case Node::back_reference:
                total = 1;
                break;
            case Node::concat:
            case Node::alternation:
                for (uint32_t child : node.children) total = capped(total + size[child]);
                if (node.kind == Node::alternation) total += 2 * (node.children.size() - 1);
                break;
            case Node::group:
                total = size[node.children[0]] +
                        (std::binary_search(referenced.begin(), referenced.end(), node.value) ? 2
                                                                                              : 0);
                break;
            case Node::look_ahead:
                total = size[node.children[0]] + 2;
                break;
            case Node::repeat: {
                const Node& child = nodes[node.children[0]];
                const uint64_t clears =
                    group_slot(referenced, node.value) < group_slot(referenced, node.group_end);
                const uint64_t s = capped(size[node.children[0]] + clears);
                const uint64_t checks = child.nullable ? 2 : 0;
                const uint64_t optional = node.max == unbounded
                                              ? s + checks + 2
                                              : capped_product(s + checks + 1, node.max - node.min);
                total = capped_product(s, node.min) + optional;
                break;
            }
        }
        size[i] = capped(total);
    }
    return size;
}

// Writes the instructions of a node; recursion follows the nesting of the pattern's groups.
// The automaton program is Thompson's construction; the backtracking one adds captures,
// lookahead and the checks that give repetitions their ECMAScript meaning.
class Emitter {
public:
    Emitter(const std::vector<Node>& nodes, bool backtracking)
        : nodes_(nodes), backtracking_(backtracking) {
        if (backtracking) {
            referenced_ = referenced_groups(nodes);
            registers = static_cast<uint32_t>(2 * referenced_.size());
        }
    }

    std::vector<Instruction> program;
    uint32_t registers = 0;

    void emit(uint32_t index) {
        const Node& node = nodes_[index];
        switch (node.kind) {
            case Node::character:
                push(Instruction::character, node.value);
                break;
            case Node::set:
                push(Instruction::set, node.value);
                break;
            case Node::assertion:
                push(static_cast<Instruction::Op>(node.value));
                break;
            case Node::back_reference:
                push(Instruction::back_reference, 2 * group_slot(referenced_, node.value));
                break;
            case Node::concat:
                for (uint32_t child : node.children) emit(child);
                break;
            case Node::alternation: {
                std::vector<uint32_t> jumps;
                for (std::size_t i = 0; i + 1 < node.children.size(); ++i) {
                    const uint32_t split = push(Instruction::split);
                    program[split].x = here();
                    emit(node.children[i]);
                    jumps.push_back(push(Instruction::jump));
                    program[split].y = here();
                }
                emit(node.children.back());
                for (uint32_t jump : jumps) program[jump].x = here();
                break;
            }
            case Node::group: {
                const uint32_t slot = group_slot(referenced_, node.value);
                const bool saved = slot < referenced_.size() && referenced_[slot] == node.value;
                if (saved) push(Instruction::save, 2 * slot);
                emit(node.children[0]);
                if (saved) push(Instruction::save, 2 * slot + 1);
                break;
            }
            case Node::look_ahead: {
                const uint32_t look = push(Instruction::look_ahead, 0, node.negative ? 1 : 0);
                emit(node.children[0]);
                push(Instruction::look_end);
                program[look].x = here();
                break;
            }
            case Node::repeat:
                backtracking_ ? emit_backtracking_repeat(node) : emit_automaton_repeat(node);
                break;
        }
    }

private:
    const std::vector<Node>& nodes_;
    const bool backtracking_;
    std::vector<uint32_t> referenced_;

    uint32_t here() const { return static_cast<uint32_t>(program.size()); }

    uint32_t push(Instruction::Op op, uint32_t x = 0, uint32_t y = 0) {
        program.push_back({op, x, y});
        return here() - 1;
    }

    void emit_automaton_repeat(const Node& node) {
        for (uint64_t i = 0; i < node.min; ++i) emit(node.children[0]);
        if (node.max == unbounded) {
            const uint32_t split = push(Instruction::split);
            program[split].x = here();
            emit(node.children[0]);
            push(Instruction::jump, split);
            program[split].y = here();
        } else {
            for (uint64_t i = node.min; i < node.max; ++i) {
                const uint32_t split = push(Instruction::split);
                program[split].x = here();
                emit(node.children[0]);
                program[split].y = here();
            }
        }
    }

    // Each repetition first unsets the captures of the groups inside; one beyond the minimum
    // that consumed nothing fails (when the atom can match empty text at all); declining one
    // skips all the rest.
    void emit_backtracking_repeat(const Node& node) {
        const uint32_t first = 2 * group_slot(referenced_, node.value);
        const uint32_t end = 2 * group_slot(referenced_, node.group_end);
        const bool check = nodes_[node.children[0]].nullable;
        auto repetition = [&] {
            if (end > first) push(Instruction::clear, first, end);
            emit(node.children[0]);
        };
        for (uint64_t i = 0; i < node.min; ++i) repetition();
        const uint32_t start = check ? registers++ : 0;
        std::vector<std::pair<uint32_t, uint32_t>> choices;  // split, first repetition instruction
        const uint64_t optional = node.max == unbounded ? 1 : node.max - node.min;
        for (uint64_t i = 0; i < optional; ++i) {
            const uint32_t split = push(Instruction::split);
            choices.push_back({split, here()});
            if (check) push(Instruction::save, start);
            repetition();
            if (check) push(Instruction::progress, start);
            if (node.max == unbounded) push(Instruction::jump, split);
        }
        for (auto [split, body] : choices) {
            program[split].x = node.greedy ? body : here();
            program[split].y = node.greedy ? here() : body;
        }
    }
};

}  // namespace

NamePattern::NamePattern() : program_{Instruction{}} {}

NamePattern::Fault NamePattern::compile(std::string_view text) {
    Parser parser(text);
    uint32_t root = 0;
    try {
        root = parser.parse();
    } catch (Fault fault) {
        return fault;
    }
    bool backtracking = false;
    for (const Node& node : parser.nodes)
        backtracking = backtracking || node.kind == Node::back_reference ||
                       node.kind == Node::look_ahead;
    const uint64_t size =
        backtracking
            ? backtracking_sizes(parser.nodes, referenced_groups(parser.nodes))[root]
            : parser.nodes[root].size;
    if (size + 1 > max_program_size) return Fault::too_large;
    Emitter emitter(parser.nodes, backtracking);
    emitter.emit(root);
    emitter.program.push_back(Instruction{});
    program_ = std::move(emitter.program);
    sets_ = std::move(parser.sets);
    backtracking_ = backtracking;
    registers_ = emitter.registers;
    return Fault::none;
}

}  // namespace ostra
