#include "core/name_pattern.hpp"

#include <string>

#include "core/interrupt.hpp"

namespace ostra {

namespace {

using ByteSet = std::bitset<256>;
using Fault = NamePattern::Fault;

// A node of the parsed pattern. Children are always created before their parent, so the node
// list in order is a post-order walk.
struct Node {
    enum Kind : uint8_t { bytes, assertion, concat, alternation, repeat };
    Kind kind = concat;
    uint32_t value = 0;         // bytes: index into the byte sets; assertion: the instruction
    int64_t min = 0, max = 0;  // repeat: counts, max < 0 for no upper bound
    std::vector<uint32_t> children;
};

bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

ByteSet class_escape_set(char letter) {
    ByteSet set;
    switch (letter | 0x20) {
        case 'd':
            for (int c = '0'; c <= '9'; ++c) set.set(c);
            break;
        case 's':
            for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) set.set(static_cast<unsigned char>(c));
            break;
        default:  // 'w'
            for (int c = 0; c < 256; ++c)
                if (is_word_byte(static_cast<unsigned char>(c))) set.set(c);
    }
    if (letter >= 'A' && letter <= 'Z') set.flip();
    return set;
}

bool is_class_escape(char c) {
    return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Recursive descent over the ECMAScript grammar; recursion deepens only with nested groups,
// which are limited to NamePattern::max_nesting. Faults are thrown as NamePattern::Fault.
class Parser {
public:
    explicit Parser(std::string_view text) : text(text) {}

    std::vector<Node> nodes;
    std::vector<ByteSet> sets;

    uint32_t parse() {
        uint32_t root = disjunction(0);
        if (pos != text.size()) throw Fault::syntax;  // a ')' without its '('
        return root;
    }

private:
    std::string_view text;
    std::size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }
    bool next_is(char c) const { return !at_end() && peek() == c; }

    uint32_t add(Node node) {
        nodes.push_back(std::move(node));
        return static_cast<uint32_t>(nodes.size() - 1);
    }

    uint32_t add_set(const ByteSet& set) {
        sets.push_back(set);
        Node node;
        node.kind = Node::bytes;
        node.value = static_cast<uint32_t>(sets.size() - 1);
        return add(std::move(node));
    }

    uint32_t add_byte(unsigned char c) {
        ByteSet set;
        set.set(c);
        return add_set(set);
    }

    uint32_t disjunction(int depth) {
        if (depth > NamePattern::max_nesting) throw Fault::too_large;
        Node node;
        node.kind = Node::alternation;
        node.children.push_back(alternative(depth));
        while (next_is('|')) {
            ++pos;
            node.children.push_back(alternative(depth));
        }
        if (node.children.size() == 1) return node.children[0];
        return add(std::move(node));
    }

    uint32_t alternative(int depth) {
        Node node;
        node.kind = Node::concat;
        while (!at_end() && peek() != '|' && peek() != ')') node.children.push_back(term(depth));
        if (node.children.size() == 1) return node.children[0];
        return add(std::move(node));
    }

    bool quantifier_follows() const {
        return !at_end() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{');
    }

    uint32_t term(int depth) {
        int op = -1;
        if (peek() == '^') op = NamePattern::Instruction::assert_begin;
        if (peek() == '$') op = NamePattern::Instruction::assert_end;
        if (peek() == '\\' && pos + 1 < text.size() && (text[pos + 1] == 'b' || text[pos + 1] == 'B'))
            op = text[pos + 1] == 'b' ? NamePattern::Instruction::word_boundary
                                      : NamePattern::Instruction::not_word_boundary;
        if (op >= 0) {
            pos += op == NamePattern::Instruction::word_boundary ||
                           op == NamePattern::Instruction::not_word_boundary
                       ? 2
                       : 1;
            if (quantifier_follows()) throw Fault::syntax;
            Node node;
            node.kind = Node::assertion;
            node.value = static_cast<uint32_t>(op);
            return add(std::move(node));
        }
        uint32_t item = atom(depth);
        return quantified(item);
    }

    int64_t number() {
        if (at_end() || peek() < '0' || peek() > '9') throw Fault::syntax;
        int64_t value = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            // Counts beyond the program size limit are refused later; keep them from overflowing.
            value = std::min<int64_t>(value * 10 + (peek() - '0'), int64_t{1} << 40);
            ++pos;
        }
        return value;
    }

    uint32_t quantified(uint32_t item) {
        if (!quantifier_follows()) return item;
        int64_t min = 0, max = -1;
        char c = text[pos++];
        if (c == '+') {
            min = 1;
        } else if (c == '?') {
            max = 1;
        } else if (c == '{') {
            min = number();
            max = min;
            if (next_is(',')) {
                ++pos;
                max = next_is('}') ? -1 : number();
            }
            if (!next_is('}')) throw Fault::syntax;
            ++pos;
            if (max >= 0 && max < min) throw Fault::syntax;
        }
        if (next_is('?')) ++pos;  // lazy: the same names match as a whole
        Node node;
        node.kind = Node::repeat;
        node.min = min;
        node.max = max;
        node.children.push_back(item);
        return add(std::move(node));
    }

    uint32_t atom(int depth) {
        const char c = text[pos++];
        switch (c) {
            case '.': {
                ByteSet set;
                set.set();
                set.reset('\n');
                set.reset('\r');
                return add_set(set);
            }
            case '(': {
                if (next_is('?')) {
                    if (pos + 1 < text.size() && text[pos + 1] == ':') {
                        pos += 2;
                    } else if (pos + 1 < text.size() &&
                               (text[pos + 1] == '=' || text[pos + 1] == '!')) {
                        throw Fault::unsupported;  // lookahead
                    } else {
                        throw Fault::syntax;
                    }
                }
                uint32_t inner = disjunction(depth + 1);
                if (!next_is(')')) throw Fault::syntax;
                ++pos;
                return inner;
            }
            case '[':
                return add_set(byte_class());
            case '\\':
                return atom_escape();
            case '*':
            case '+':
            case '?':
            case '{':
                throw Fault::syntax;  // nothing to repeat
            default:
                return add_byte(static_cast<unsigned char>(c));
        }
    }

    // The value of a character escape after its backslash (not a class escape), or -1 for a
    // letter or digit that is no escape; \uhhhh may give values above 255.
    long character_escape() {
        if (at_end()) throw Fault::syntax;
        const char c = text[pos++];
        switch (c) {
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case 'v': return '\v';
            case '0':
                if (!at_end() && peek() >= '0' && peek() <= '9') throw Fault::syntax;
                return 0;
            case 'c': {
                if (at_end()) throw Fault::syntax;
                const char letter = text[pos++];
                if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')))
                    throw Fault::syntax;
                return letter % 32;
            }
            case 'x':
            case 'u': {
                const int digits = c == 'x' ? 2 : 4;
                long value = 0;
                for (int i = 0; i < digits; ++i) {
                    const int digit = at_end() ? -1 : hex_value(text[pos++]);
                    if (digit < 0) throw Fault::syntax;
                    value = value * 16 + digit;
                }
                return value;
            }
            default:
                if (c >= '1' && c <= '9') throw Fault::unsupported;  // back-reference
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) throw Fault::syntax;
                return static_cast<unsigned char>(c);  // identity escape
        }
    }

    uint32_t atom_escape() {
        if (!at_end() && is_class_escape(peek())) return add_set(class_escape_set(text[pos++]));
        const long value = character_escape();
        if (value < 0x80) return add_byte(static_cast<unsigned char>(value));
        // A code point beyond ASCII matches its UTF-8 bytes.
        unsigned char utf8[3];
        int count = 0;
        if (value < 0x800) {
            utf8[count++] = static_cast<unsigned char>(0xC0 | (value >> 6));
        } else {
            utf8[count++] = static_cast<unsigned char>(0xE0 | (value >> 12));
            utf8[count++] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
        }
        utf8[count++] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        Node node;
        node.kind = Node::concat;
        for (int i = 0; i < count; ++i) node.children.push_back(add_byte(utf8[i]));
        return add(std::move(node));
    }

    // One member of a class: a byte value, or -1 with `set` filled for a class escape.
    int class_atom(ByteSet& set) {
        if (at_end()) throw Fault::syntax;
        const char c = text[pos++];
        if (c != '\\') return static_cast<unsigned char>(c);
        if (at_end()) throw Fault::syntax;
        if (is_class_escape(peek())) {
            set = class_escape_set(text[pos++]);
            return -1;
        }
        if (peek() == 'b') {
            ++pos;
            return '\b';
        }
        if (peek() == '-') {
            ++pos;
            return '-';
        }
        const long value = character_escape();
        if (value > 0xFF) throw Fault::unsupported;  // a multi-byte character inside a class
        return static_cast<int>(value);
    }

    ByteSet byte_class() {
        bool negate = next_is('^');
        if (negate) ++pos;
        ByteSet result;
        while (true) {
            if (at_end()) throw Fault::syntax;
            if (peek() == ']') {
                ++pos;
                break;
            }
            ByteSet escape_set;
            const int first = class_atom(escape_set);
            if (next_is('-') && pos + 1 < text.size() && text[pos + 1] != ']') {
                ++pos;
                ByteSet unused;
                const int last = class_atom(unused);
                if (first < 0 || last < 0 || last < first) throw Fault::syntax;
                for (int b = first; b <= last; ++b) result.set(static_cast<std::size_t>(b));
            } else if (first < 0) {
                result |= escape_set;
            } else {
                result.set(static_cast<std::size_t>(first));
            }
        }
        if (negate) result.flip();
        return result;
    }
};

// Instructions a node compiles to, saturated just above the limit.
std::vector<uint64_t> program_sizes(const std::vector<Node>& nodes) {
    constexpr uint64_t cap = NamePattern::max_program_size + 1;
    std::vector<uint64_t> size(nodes.size(), 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        uint64_t total = 0;
        switch (node.kind) {
            case Node::bytes:
            case Node::assertion:
                total = 1;
                break;
            case Node::concat:
            case Node::alternation:
                for (uint32_t child : node.children) total = std::min(cap, total + size[child]);
                if (node.kind == Node::alternation) total += 2 * (node.children.size() - 1);
                break;
            case Node::repeat: {
                const uint64_t s = size[node.children[0]];
                const uint64_t min = static_cast<uint64_t>(node.min);
                total = std::min(cap, min * s);
                total += node.max < 0 ? s + 2
                                      : std::min(cap, static_cast<uint64_t>(node.max - node.min) *
                                                          (s + 1));
                break;
            }
        }
        size[i] = std::min(cap, total);
    }
    return size;
}

}  // namespace

NamePattern::NamePattern() : program{Instruction{}} {}

namespace {

// Writes the instructions of a node (Thompson's construction); recursion follows the nesting of
// the pattern's groups.
class Emitter {
public:
    std::vector<NamePattern::Instruction>& program;
    const std::vector<Node>& nodes;

    uint32_t here() const { return static_cast<uint32_t>(program.size()); }

    uint32_t push(NamePattern::Instruction::Op op, uint32_t x = 0, uint32_t y = 0) {
        program.push_back({op, x, y});
        return here() - 1;
    }

    void emit(uint32_t index) {
        using I = NamePattern::Instruction;
        const Node& node = nodes[index];
        switch (node.kind) {
            case Node::bytes:
                push(I::byte, node.value);
                break;
            case Node::assertion:
                push(static_cast<I::Op>(node.value));
                break;
            case Node::concat:
                for (uint32_t child : node.children) emit(child);
                break;
            case Node::alternation: {
                std::vector<uint32_t> jumps;
                for (std::size_t i = 0; i + 1 < node.children.size(); ++i) {
                    const uint32_t split = push(I::split);
                    program[split].x = here();
                    emit(node.children[i]);
                    jumps.push_back(push(I::jump));
                    program[split].y = here();
                }
                emit(node.children.back());
                for (uint32_t jump : jumps) program[jump].x = here();
                break;
            }
            case Node::repeat: {
                for (int64_t i = 0; i < node.min; ++i) emit(node.children[0]);
                if (node.max < 0) {
                    const uint32_t split = push(I::split);
                    program[split].x = here();
                    emit(node.children[0]);
                    push(I::jump, split);
                    program[split].y = here();
                } else {
                    for (int64_t i = node.min; i < node.max; ++i) {
                        const uint32_t split = push(I::split);
                        program[split].x = here();
                        emit(node.children[0]);
                        program[split].y = here();
                    }
                }
                break;
            }
        }
    }
};

}  // namespace

NamePattern::Fault NamePattern::compile(std::string_view text) {
    Parser parser(text);
    uint32_t root = 0;
    try {
        root = parser.parse();
    } catch (Fault fault) {
        return fault;
    }
    if (program_sizes(parser.nodes)[root] + 1 > max_program_size) return Fault::too_large;
    std::vector<Instruction> compiled;
    Emitter{compiled, parser.nodes}.emit(root);
    compiled.push_back(Instruction{});
    program = std::move(compiled);
    byte_sets = std::move(parser.sets);
    return Fault::none;
}

namespace {

// Per-thread work space of matches, reused so that a large pattern costs nothing per name that
// its start does not reach. A mark holds the generation in which its instruction was last added.
struct MatchSpace {
    std::vector<uint64_t> mark;
    uint64_t generation = 0;
    std::vector<uint32_t> current, next, stack;
};

thread_local MatchSpace space;

}  // namespace

bool NamePattern::matches(std::string_view name, ErrorHandler& error) const {
    using I = Instruction;
    const std::size_t n = name.size();
    if (space.mark.size() < program.size()) space.mark.resize(program.size(), 0);
    const uint64_t base = space.generation + 1;
    space.generation += n + 1;
    uint64_t steps = 0;
    bool stopped = false;

    auto word_at = [&](std::size_t at) {
        return at < n && is_word_byte(static_cast<unsigned char>(name[at]));
    };
    // Adds to `list` the consuming instructions and the match reachable from `start` without
    // consuming, at position `at`.
    auto add = [&](uint32_t start, std::size_t at, std::vector<uint32_t>& list) {
        const uint64_t generation = base + at;
        space.stack.push_back(start);
        while (!space.stack.empty()) {
            const uint32_t i = space.stack.back();
            space.stack.pop_back();
            if (space.mark[i] == generation) continue;
            space.mark[i] = generation;
            if ((++steps & 0xFFFF) == 0 &&
                (stop_for_interrupt(error) || steps > max_match_steps)) {
                if (!error.failed())
                    error.set_error("Matching a query pattern against a name of " +
                                    std::to_string(n) + " characters takes more than " +
                                    std::to_string(max_match_steps) + " steps.");
                stopped = true;
                space.stack.clear();
                return;
            }
            const I& in = program[i];
            bool pass = false;
            switch (in.op) {
                case I::byte:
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
                    pass = (at > 0 && word_at(at - 1)) != word_at(at);
                    if (in.op == I::not_word_boundary) pass = !pass;
                    break;
            }
            if (pass) space.stack.push_back(i + 1);
        }
    };

    space.current.clear();
    add(0, 0, space.current);
    for (std::size_t at = 0; at < n && !space.current.empty() && !stopped; ++at) {
        const auto c = static_cast<unsigned char>(name[at]);
        space.next.clear();
        for (uint32_t i : space.current)
            if (program[i].op == I::byte && byte_sets[program[i].x][c]) {
                add(i + 1, at + 1, space.next);
                if (stopped) break;
            }
        space.current.swap(space.next);
    }
    if (stopped) return false;
    for (uint32_t i : space.current)
        if (program[i].op == I::match) return true;
    return false;
}

}  // namespace ostra
