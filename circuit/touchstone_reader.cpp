/*
 * Reads S-parameter data from a Touchstone text stream. A Tokenizer turns the bytes into lowercase
 * tokens, drops comments, and marks each token that starts a line. A Reader walks those tokens,
 * handling option lines, bracketed keywords and data lines, and appends complex values and
 * frequencies straight into the caller's vectors. When a data section ends, MA or dB values become
 * real-imaginary and two-port blocks are reordered; renormalisation to 50 ohms runs once, after
 * reading succeeds. Each handler leaves the first token it did not consume in current_, and read()
 * resumes from there.
 */
#include <Eigen/Dense>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <sys/stat.h>

#include "circuit/detail/wave_scattering.hpp"
#include "circuit/touchstone.hpp"

namespace ostra {

namespace {

// The reference impedance (ohms) of every port of the system's S matrices.
constexpr double system_reference = 50;
// Ports beyond this count would make the pair count of a block overflow.
constexpr uint64_t max_ports = uint64_t(1) << 31;
// Storage reserved ahead for a declared frequency count is bounded by this many values.
constexpr uint64_t max_reserved_values = uint64_t(1) << 24;

// line_start tells whether a line end, or the start of input, came before the token; it is how
// option lines, keywords and data blocks are told apart.
struct Token {
    std::string text;
    bool line_start = false;
    uint64_t end_offset = 0;  // byte offset just past the token
};

// Splits a file into lowercase tokens, skipping comments, with one token of look-back.
class Tokenizer {
  public:
    explicit Tokenizer(FILE* file) : file_(file) {
        text_.reserve(128);
        skip_byte_order_mark();
    }

    bool read_failed() const { return std::ferror(file_) != 0; }
    // Bytes read so far.
    uint64_t offset() const { return offset_; }

    // The next token, or none at the end of the input.
    std::optional<Token> next() {
        // A pushed-back token is returned before any new input is read; only one can be held at a
        // time.
        if (pushed_) {
            std::optional<Token> t = std::move(pushed_);
            pushed_.reset();
            return t;
        }
        for (;;) {
            int c = get();
            if (c == EOF) return std::nullopt;
            // Spaces, tabs and line ends separate tokens. A line end sets newline_, so the next
            // token is marked as starting a line, and several blank lines count the same as one.
            if (c == ' ' || c == '\t') continue;
            if (c == '\r' || c == '\n') {
                newline_ = true;
                continue;
            }
            // A '!' after whitespace starts a comment that runs to the end of the line, and the
            // line end that closes it still marks the next token. A '!' inside a token stays part
            // of that token.
            if (c == '!') {
                while ((c = get()) != EOF && c != '\r' && c != '\n') {
                }
                if (c != EOF) newline_ = true;
                continue;
            }
            Token token;
            token.line_start = newline_;
            newline_ = false;
            token.text.reserve(128);
            for (;;) {
                // Only ASCII letters are lowered, so keywords and units compare
                // case-insensitively; all other bytes pass through unchanged.
                if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
                token.text.push_back(char(c));
                c = get();
                if (c == EOF) break;
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                    // The separator is put back so the outer loop sees it and can set newline_ for
                    // a line end. offset_ is lowered to match, so end_offset points just past the
                    // token's last byte.
                    std::ungetc(c, file_);
                    --offset_;
                    break;
                }
            }
            token.end_offset = offset_;
            return token;
        }
    }

    void push_back(Token token) { pushed_ = std::move(token); }

  private:
    // A UTF-8 byte-order mark that some editors put at the start of a text file is no token;
    // positions still count its bytes. Only input that starts with the mark's first byte is read
    // on, so that input that cannot be rewound (a pipe) loses nothing.
    void skip_byte_order_mark() {
        const int first = std::getc(file_);
        // Any first byte other than 0xEF is put back at once; ungetc guarantees one byte of
        // push-back.
        if (first != 0xEF) {
            if (first != EOF) std::ungetc(first, file_);
            return;
        }
        unsigned char rest[2];
        // With the full mark EF BB BF, offset_ starts at 3.
        if (std::fread(rest, 1, 2, file_) == 2 && rest[0] == 0xBB && rest[1] == 0xBF) {
            offset_ = 3;
            return;
        }
        std::rewind(file_);
    }

    int get() {
        int c = std::getc(file_);
        // EOF does not advance the offset, so offset() is the number of bytes actually consumed.
        if (c != EOF) ++offset_;
        return c;
    }

    FILE* file_;
    uint64_t offset_ = 0;
    // newline_ starts true so the first token of the input counts as starting a line.
    bool newline_ = true;
    std::string text_;
    std::optional<Token> pushed_;
};

// A number, or a complex number as Python writes one: "(50+50j)", "50-5j", "25j", with or without
// the parentheses. False when the text is neither.
bool parse_complex(std::string text, std::complex<double>& value) {
    // Parentheses are stripped only when both are present and enclose something; "()" stays as it
    // is and then fails to parse.
    if (text.size() > 2 && text.front() == '(' && text.back() == ')') {
        text = text.substr(1, text.size() - 2);
    }
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    // Leading whitespace is refused because strtod would otherwise skip it silently.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* stop = nullptr;
    const double first = std::strtod(begin, &stop);
    if (stop == begin) return false;
    if (stop == end) {
        value = first;
        return true;
    }
    // A number followed directly by 'j', such as "25j", is purely imaginary; any text after the
    // 'j' makes it fail.
    if (*stop == 'j') {
        value = {0, first};
        return stop + 1 == end;
    }
    const char* rest = stop;
    // The imaginary part must begin with its own sign, which strtod reads. For "50-5j", the first
    // strtod stops at '-' and the second reads -5 and stops at 'j', giving (50, -5).
    if (*rest != '+' && *rest != '-') return false;
    const double second = std::strtod(rest, &stop);
    value = {first, second};
    return stop != rest && *stop == 'j' && stop + 1 == end;
}

// Only a token that starts a line can open a section; a '#' or '[' in the middle of a line never
// ends a section.
bool is_section_start(const Token& t) {
    return t.line_start && (t.text == "#" || (!t.text.empty() && t.text[0] == '['));
}

enum class DataFormat { ma, db, ri };
enum class Layout { full, lower, upper };

// Reader writes through references into the caller's vectors and port count, so partial results
// stay visible after a failure.
class Reader {
  public:
    Reader(const std::string& path, FILE* file, std::optional<uint64_t> file_size,
           std::vector<std::complex<double>>& values, std::vector<double>& frequencies,
           uint64_t& num_ports, ErrorHandler& error)
        : path_(path),
          file_size_(file_size),
          tokens_(file),
          values_(values),
          frequencies_(frequencies),
          n_(num_ports),
          error_(error) {}

    void run();
    // Converts the data read from the file's reference impedances to `target` ohms on every
    // port; nothing changes when they already are `target`.
    void renormalise(double target);
    // Reference impedance of each port (ohms): the [Reference] values, or else the option
    // line's R (50 when absent) for every port.
    std::vector<std::complex<double>> references() const {
        // The [Reference] values are used only when their count equals the port count; otherwise
        // every port gets the option line's R.
        if (!reference_.empty() && reference_.size() == n_)
            return std::vector<std::complex<double>>(reference_.begin(), reference_.end());
        return std::vector<std::complex<double>>(n_, option_reference_);
    }

  private:
    bool failed() const { return error_.failed(); }
    void fail(std::string message) { error_.set_error(std::move(message)); }
    void warn(std::string message) { error_.warn(std::move(message)); }
    std::string quoted() const { return "'" + path_ + "'"; }

    // N ports take N * N values, each at least one byte of the input: a larger declared count
    // fails with the error. An input with a size (a regular file) is checked against it when the
    // count is read; one without (a pipe) against the bytes it held once it is read.
    bool check_port_count(uint64_t count, uint64_t input_bytes) {
        // count < max_ports is tested first, so count * count cannot overflow. For example, 4
        // ports need at least 16 bytes, so a 10-byte regular file declaring 4 ports fails.
        if (count < max_ports && count * count <= input_bytes) return true;
        // port_count_ is set before this check runs, so the message shows the count as the file
        // wrote it.
        fail("Number of ports in file " + quoted() + " is too large: " + port_count_ + ".");
        return false;
    }

    bool parse_number(const Token& t, double& value) {
        const char* s = t.text.c_str();
        char* end = nullptr;
        // Leading whitespace or any trailing characters make the token invalid. Forms that strtod
        // accepts, such as "inf" or "nan", pass here and are checked by the caller where it
        // matters.
        if (!t.text.empty() && !std::isspace(static_cast<unsigned char>(s[0]))) {
            value = std::strtod(s, &end);
            if (end == s + t.text.size()) return true;
        }
        fail("Invalid floating point value in file: " + t.text);
        return false;
    }
    // The option line's reference impedance: a real or complex number with a positive real
    // part; false with the error otherwise.
    bool parse_impedance(const Token& t, std::complex<double>& value) {
        if (!parse_complex(t.text, value)) {
            fail("Invalid floating point value in file: " + t.text);
            return false;
        }
        // A NaN real part fails the > 0 test; the imaginary part may be any finite value,
        // including a negative one.
        if (!(value.real() > 0) || !std::isfinite(value.real()) || !std::isfinite(value.imag())) {
            fail("Invalid reference value in file " + quoted() + ": " + t.text);
            return false;
        }
        return true;
    }
    // A frequency token in hertz; false with the error when it is not a finite number.
    bool parse_frequency(const Token& t, double& value) {
        if (!parse_number(t, value)) return false;
        // multiplier_ is 1e9 (GHz) until the option line changes it; a value that becomes infinite
        // after scaling is refused here.
        value *= multiplier_;
        if (std::isfinite(value)) return true;
        fail("Invalid frequency in file " + quoted() + ": " + t.text + " at position " +
             std::to_string(t.end_offset) + " bytes.");
        return false;
    }
    bool parse_count(const Token& t, uint64_t& value) {
        value = 0;
        bool ok = !t.text.empty();
        for (char c : t.text) {
            uint64_t digit = uint64_t(c - '0');
            // Only decimal digits are accepted, with no sign or spaces, and an empty token fails.
            // The bound test stops before value * 10 + digit would exceed UINT64_MAX.
            if (c < '0' || c > '9' || value > (UINT64_MAX - digit) / 10) {
                ok = false;
                break;
            }
            value = value * 10 + digit;
        }
        if (!ok) fail("Invalid unsigned integer value in file: " + t.text);
        return ok;
    }

    // Leaves current_ on the next section start, or empty at the end of input, so read() resumes
    // there.
    void skip_to_section(std::optional<Token> t) {
        while (t && !is_section_start(*t)) t = tokens_.next();
        current_ = std::move(t);
    }

    void read();
    void option_line();
    void keyword(Token first);
    void network_data(Token first, bool keyword_less);
    bool first_block(Token first);
    bool read_pairs(uint64_t count);
    void finish_data(size_t first_value, size_t first_frequency, bool keyword_less);
    uint64_t pairs_per_block() const {
        // A triangle stores n(n+1)/2 pairs, so 3 ports give 6 pairs instead of 9.
        return layout_ == Layout::full ? n_ * n_ : n_ * (n_ + 1) / 2;
    }
    void expand_triangle(size_t block_start);

    std::string path_;
    std::optional<uint64_t> file_size_;  // none for a pipe or a terminal
    std::string port_count_;                // the [Number of Ports] value as written
    Tokenizer tokens_;
    std::vector<std::complex<double>>& values_;
    std::vector<double>& frequencies_;
    uint64_t& n_;
    ErrorHandler& error_;

    // This is the next unconsumed token. Handlers that read ahead leave their stop token here, and
    // read() fetches a new one only when it is empty.
    std::optional<Token> current_;
    // Set by the first keyword. After that, stray values are refused and reaching the end without
    // [End] is an error.
    bool keyword_file_ = false;
    bool option_seen_ = false;
    bool network_seen_ = false;
    bool ended_ = false;
    std::vector<std::string> seen_keywords_;
    // The defaults are GHz for frequency, MA for format and 50 ohms for the reference, until the
    // option line overrides them.
    double multiplier_ = 1e9;
    DataFormat format_ = DataFormat::ma;
    Layout layout_ = Layout::full;
    // Two-port blocks are taken in 21_12 order unless [Two-Port Data Order] sets 12_21;
    // finish_data swaps the entries to match.
    bool order_12_21 = false;
    uint64_t expected_frequencies_ = 0;
    std::complex<double> option_reference_ = 50;
    std::vector<double> reference_;
};

void Reader::run() {
    read();
    // A pipe has no size to check against when [Number of Ports] is read, so the count is checked
    // here against all bytes consumed. Keyword-less files never set port_count_ and skip this
    // check.
    if (!failed() && !file_size_ && !port_count_.empty()) check_port_count(n_, tokens_.offset());
}

void Reader::read() {
    current_ = tokens_.next();
    while (!failed() && !ended_) {
        if (!current_) {
            // Running out of tokens ends a keyword-less file normally, but a keyword file must
            // reach [End]; a read error fails either kind.
            if (tokens_.read_failed()) {
                fail("Error reading " + quoted() + ".");
            } else if (keyword_file_) {
                fail("Unexpected end of file " + quoted() + " reached while reading.");
            }
            return;
        }
        Token t = std::move(*current_);
        current_.reset();
        if (t.line_start && t.text == "#") {
            option_line();
        } else if (t.line_start && t.text[0] == '[') {
            keyword(std::move(t));
        } else if (keyword_file_) {
            fail("Unexpected value in " + quoted() + ": " + t.text + " at position " +
                 std::to_string(t.end_offset) + " bytes.");
        } else {
            network_seen_ = true;
            // In a keyword-less file, the first data token also opens the only data section.
            network_data(std::move(t), true);
        }
        // When a handler stops on a token it leaves it in current_; a new token is read only when
        // it leaves nothing.
        if (!failed() && !ended_ && !current_) current_ = tokens_.next();
    }
}

void Reader::option_line() {
    std::optional<Token> t = tokens_.next();
    // A second option line is skipped to its end, and none of its settings are applied.
    if (option_seen_) {
        while (t && !t->line_start) t = tokens_.next();
        current_ = std::move(t);
        return;
    }
    option_seen_ = true;
    // Options are read up to the next line start. They may come in any order and a repeat
    // overwrites, so "# mhz ghz" ends in GHz.
    while (t && !t->line_start) {
        const std::string& v = t->text;
        if (v == "hz") {
            multiplier_ = 1;
        } else if (v == "khz") {
            multiplier_ = 1e3;
        } else if (v == "mhz") {
            multiplier_ = 1e6;
        } else if (v == "ghz") {
            multiplier_ = 1e9;
        } else if (v == "thz") {
            multiplier_ = 1e12;
        } else if (v == "phz") {
            multiplier_ = 1e15;
        } else if (v == "s") {
        } else if (v == "y" || v == "z" || v == "h" || v == "g") {
            // Y, Z, H and G parameters fail at once. The rest of the line is left unread, and
            // failed() stops read().
            fail("Currently, only S parameters are supported in snp files.");
            return;
        } else if (v == "db") {
            format_ = DataFormat::db;
        } else if (v == "ma") {
            format_ = DataFormat::ma;
        } else if (v == "ri") {
            format_ = DataFormat::ri;
        } else if (v == "r") {
            // R takes the next token on the same line. If that value is missing, the code only
            // warns and keeps the current reference.
            t = tokens_.next();
            if (!t || t->line_start) {
                warn("Malformed option line in " + quoted() + ": missing reference resistance.");
                break;
            }
            if (!parse_impedance(*t, option_reference_)) return;
        } else {
            warn("Malformed option line in " + quoted() + ": '" + v +
                 "' is not a recognized value.");
        }
        t = tokens_.next();
    }
    current_ = std::move(t);
}

void Reader::keyword(Token first) {
    std::string name = first.text;
    // Tokens are joined without spaces until one ends with ']', so "[Number of Ports]" becomes
    // "[numberofports]", the form the table below uses.
    while (name.back() != ']') {
        std::optional<Token> t = tokens_.next();
        if (!t) {
            fail("Keyword missing closing bracket in " + quoted() + ": " + name);
            return;
        }
        name += t->text;
    }
    // Any keyword, even an unknown one, makes the file a keyword file.
    keyword_file_ = true;
    // The value is the next token, on whatever line it sits; for [End] it only decides whether to
    // warn.
    std::optional<Token> value = tokens_.next();
    if (name == "[end]") {
        if (value) warn("Contents after [end] keyword ignored in " + quoted() + ".");
        ended_ = true;
        return;
    }
    if (!value) {
        fail("Expected value after keyword " + name + " in file " + quoted() + ".");
        return;
    }
    static const std::pair<const char*, const char*> known[] = {
        {"[version]", "version"},
        {"[numberofports]", "number of ports"},
        {"[two-portdataorder]", "two-port data order"},
        {"[numberoffrequencies]", "number of frequencies"},
        {"[numberofnoisefrequencies]", "number of noise frequencies"},
        {"[reference]", "reference"},
        {"[matrixformat]", "matrix format"},
        {"[mixed-modeorder]", "mixed-mode order"},
        {"[networkdata]", "network data"},
        {"[noisedata]", "noise data"},
        {"[begininformation]", "begin information"},
        {"[endinformation]", "end information"},
    };
    const char* what = nullptr;
    for (const auto& [key, label] : known) {
        // The label is the readable name used in the warnings below.
        if (name == key) what = label;
    }
    if (!what) {
        warn("Unrecognized keyword " + name + " in file " + quoted() +
             ": skipping to next keyword.");
        skip_to_section(std::move(value));
        return;
    }
    bool repeated = false;
    // Each name is recorded once. A repeat gives a warning, or an error for [Network Data].
    for (const std::string& s : seen_keywords_) repeated = repeated || s == name;
    if (!repeated) seen_keywords_.push_back(name);
    if (name == "[networkdata]") {
        // Keyword-less data read before [Network Data] also counts, because read() sets
        // network_seen_ for it.
        if (repeated || network_seen_) {
            fail("File " + quoted() + " has multiple network data keywords.");
            return;
        }
        network_seen_ = true;
        network_data(std::move(*value), false);
        return;
    }
    if (repeated) warn("File " + quoted() + " has multiple " + what + " keywords.");

    const std::string& v = value->text;
    if (name == "[version]") {
        if (v != "2.0") {
            warn("File " + quoted() + " has unexpected version " + v + ". Assuming version 2.0.");
        }
    } else if (name == "[numberofports]") {
        uint64_t count = 0;
        // A bad count leaves n_ at its earlier value, and the error stops reading.
        if (!parse_count(*value, count)) return;
        port_count_ = v;
        // A regular file is checked against its size now. Without a size, the bound UINT64_MAX
        // lets any count below max_ports through until run() checks the bytes read.
        if (!check_port_count(count, file_size_.value_or(UINT64_MAX))) return;
        n_ = count;
    } else if (name == "[two-portdataorder]") {
        // The order setting applies only to two ports, so [Number of Ports] must come before it.
        if (n_ != 2) {
            warn("Invalid two-port order setting for " + std::to_string(n_) + " ports in file '" +
                 path_ + ".'");
        } else if (v == "12_21") {
            order_12_21 = true;
        } else if (v != "21_12") {
            warn("Invalid two-port order setting in file " + quoted() + ": " + v);
        }
    } else if (name == "[numberoffrequencies]") {
        // A bad count fails with an error. A good count only affects the storage reserved ahead
        // and the count warning in finish_data.
        parse_count(*value, expected_frequencies_);
    } else if (name == "[numberofnoisefrequencies]") {
        warn("Number of noise frequencies from file " + quoted() + " not currently supported.");
        skip_to_section(std::move(value));
    } else if (name == "[reference]") {
        reference_.clear();
        std::optional<Token> t = std::move(value);
        // Reference values run across lines until the next section start. Each must be positive
        // and not infinite, and NaN fails the > 0 test.
        while (t && !is_section_start(*t)) {
            double r = 0;
            if (!parse_number(*t, r)) return;
            if (!(r > 0) || std::isinf(r)) {
                fail("Invalid reference value in file " + quoted() + ": " + t->text);
                return;
            }
            reference_.push_back(r);
            t = tokens_.next();
        }
        current_ = std::move(t);
        // The count is checked only when the port count is already known; references() also falls
        // back to R when the counts differ.
        if (n_ != 0 && reference_.size() != n_) {
            fail("Invalid number of reference values in file " + quoted() + ": expected " +
                 std::to_string(n_) + ", but found " + std::to_string(reference_.size()) + ".");
        }
    } else if (name == "[matrixformat]") {
        if (v == "lower") {
            layout_ = Layout::lower;
        } else if (v == "upper") {
            layout_ = Layout::upper;
        } else if (v != "full") {
            warn("Invalid matrix format in file " + quoted() + ": " + v +
                 " (expected full, upper, or lower).");
        }
    } else if (name == "[mixed-modeorder]") {
        warn("Mixed-mode order from file " + quoted() + " not currently supported.");
        skip_to_section(std::move(value));
    } else if (name == "[noisedata]") {
        warn("Noise data from file " + quoted() + " not currently supported.");
        skip_to_section(std::move(value));
    } else {
        // Reached only by [Begin Information] and [End Information], whose contents are skipped.
        skip_to_section(std::move(value));  // information blocks
    }
}

// Reads count pairs of numbers, each pair one raw complex value, without regard to line breaks.
bool Reader::read_pairs(uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        double pair[2];
        for (double& x : pair) {
            std::optional<Token> t = tokens_.next();
            if (!t) {
                fail("Unexpected end of file " + quoted() + ".");
                return false;
            }
            if (!parse_number(*t, x)) return false;
        }
        values_.emplace_back(pair[0], pair[1]);
    }
    return true;
}

void Reader::expand_triangle(size_t block_start) {
    // The packed triangle is copied out first, because resizing values_ and writing into it would
    // overwrite it.
    std::vector<std::complex<double>> packed(values_.begin() + block_start, values_.end());
    values_.resize(block_start + n_ * n_);
    size_t k = 0;
    for (uint64_t r = 0; r < n_; ++r) {
        // Upper stores row r from column r to the end; lower stores it from column 0 to r. Each
        // value is mirrored to (c, r), so 2 ports in upper form turn (a, b, c) into rows a b / b
        // c.
        uint64_t c0 = layout_ == Layout::upper ? r : 0;
        uint64_t c1 = layout_ == Layout::upper ? n_ : r + 1;
        for (uint64_t c = c0; c < c1; ++c) {
            values_[block_start + r * n_ + c] = packed[k];
            values_[block_start + c * n_ + r] = packed[k];
            ++k;
        }
    }
}

// A keyword-less file gives no port count, so the first block's size is inferred. Every number up
// to the first line with an odd count belongs to the first frequency, and that odd line (a
// frequency plus pairs) starts the second block. The function returns true only when a second
// block was read.
bool Reader::first_block(Token first) {
    double f = 0;
    if (!parse_frequency(first, f)) return false;
    frequencies_.push_back(f);
    std::vector<double> numbers;
    std::optional<Token> t = tokens_.next();
    while (t && !t->line_start) {
        double x = 0;
        if (!parse_number(*t, x)) return false;
        numbers.push_back(x);
        t = tokens_.next();
    }
    // The first line after the frequency must hold whole pairs.
    if (numbers.size() % 2 != 0) {
        fail("Invalid network data format in file " + quoted() + ".");
        return false;
    }
    // Whole lines follow; an odd count marks the second frequency line.
    std::vector<double> second_line;
    std::optional<Token> second_start;
    bool has_second = false;
    while (t && !is_section_start(*t)) {
        std::vector<double> line;
        const Token line_start = *t;
        do {
            double x = 0;
            if (!parse_number(*t, x)) return false;
            line.push_back(x);
            t = tokens_.next();
        } while (t && !t->line_start);
        if (line.size() % 2 != 0) {
            second_line = std::move(line);
            second_start = line_start;
            has_second = true;
            break;
        }
        numbers.insert(numbers.end(), line.begin(), line.end());
    }
    uint64_t p = numbers.size() / 2;
    // Adding 0.1 guards against sqrt returning slightly less than an integer. 16 pairs give
    // floor(4.1) = 4 ports; 6 pairs give n = 2, and since 4 is not 6 the file fails.
    uint64_t n = uint64_t(std::floor(std::sqrt(double(p)) + 0.1));
    if (n * n != p) {
        fail("Invalid matrix size in file " + quoted() + ": " + std::to_string(p) +
             " is not a perfect square.");
        return false;
    }
    n_ = n;
    for (uint64_t i = 0; i < p; ++i) values_.emplace_back(numbers[2 * i], numbers[2 * i + 1]);
    // A single-frequency file ends here, and false makes network_data finish at once.
    if (!has_second) {
        current_ = std::move(t);
        return false;
    }
    // The odd line's first number is its frequency; only the numbers after it are values.
    double f2 = second_line[0] * multiplier_;
    if (!std::isfinite(f2)) {
        fail("Invalid frequency in file " + quoted() + ": " + second_start->text + " at position " +
             std::to_string(second_start->end_offset) + " bytes.");
        return false;
    }
    // A frequency that does not rise marks the start of noise data, which is skipped, keeping only
    // the first block.
    if (!(f2 > frequencies_.back())) {
        warn("Noise data from file " + quoted() + " not currently supported.");
        skip_to_section(std::move(t));
        return false;
    }
    frequencies_.push_back(f2);
    uint64_t wanted = 2 * n * n;
    std::vector<double> data(second_line.begin() + 1, second_line.end());
    // The second block may span further lines. Exactly 2n² numbers are taken, and the token after
    // them stays in current_.
    while (data.size() < wanted) {
        if (!t) {
            fail("Invalid network data format in file " + quoted() + ".");
            return false;
        }
        double x = 0;
        if (!parse_number(*t, x)) return false;
        data.push_back(x);
        t = tokens_.next();
    }
    for (uint64_t i = 0; i < n * n; ++i) values_.emplace_back(data[2 * i], data[2 * i + 1]);
    current_ = std::move(t);
    return true;
}

void Reader::network_data(Token first, bool keyword_less) {
    size_t first_value = values_.size();
    size_t first_frequency = frequencies_.size();
    if (keyword_less) {
        layout_ = Layout::full;
        bool more = first_block(std::move(first));
        if (failed()) return;
        if (!more) {
            finish_data(first_value, first_frequency, keyword_less);
            return;
        }
    } else {
        if (n_ == 0) {
            fail("Missing number of ports in file " + quoted() + ".");
            return;
        }
        // Storage is reserved ahead only when the declared count and the total value count both
        // stay within max_reserved_values.
        if (expected_frequencies_ > 0 && expected_frequencies_ <= max_reserved_values &&
            expected_frequencies_ * n_ * n_ <= max_reserved_values) {
            frequencies_.reserve(frequencies_.size() + expected_frequencies_);
            values_.reserve(values_.size() + expected_frequencies_ * n_ * n_);
        }
        // With keywords the port count is already known, so the first token becomes the first
        // frequency of the loop below.
        current_ = std::move(first);
    }
    uint64_t k = pairs_per_block();
    while (current_ && !is_section_start(*current_)) {
        Token t = std::move(*current_);
        current_.reset();
        // Every block must start a line with its frequency; a token in the middle of a line means
        // the previous block held too many numbers.
        if (!t.line_start) {
            warn("Invalid network data format in file " + quoted() +
                 " detected. Loaded data might be incorrect.");
            fail("Invalid network data format in file " + quoted() + ".");
            return;
        }
        double f = 0;
        if (!parse_frequency(t, f)) return;
        // Frequencies must rise strictly, and a non-rising one ends the section. In a keyword-less
        // file this marks the start of noise data.
        if (frequencies_.size() > first_frequency && !(f > frequencies_.back())) {
            if (keyword_less) {
                warn("Noise data from file " + quoted() + " not currently supported.");
            } else {
                char text[64];
                std::snprintf(text, sizeof text, "%g", f);
                warn("Invalid network data format in file " + quoted() +
                     " detected. Parsing stopped at frequency << " + text +
                     " Hz (file position " + std::to_string(t.end_offset) + " bytes).");
            }
            // Tokens up to the next section are skipped, and the data read so far are kept.
            skip_to_section(tokens_.next());
            break;
        }
        frequencies_.push_back(f);
        size_t block_start = values_.size();
        if (!read_pairs(k)) return;
        // Triangles are expanded block by block, so finish_data always sees full n×n blocks.
        if (layout_ != Layout::full) expand_triangle(block_start);
        current_ = tokens_.next();
    }
    finish_data(first_value, first_frequency, keyword_less);
}

void Reader::renormalise(double target) {
    if (values_.empty()) return;
    const std::vector<std::complex<double>> z = references();
    // When every reference already equals the target exactly, the data stay unchanged bit for bit.
    if (std::all_of(z.begin(), z.end(), [&](std::complex<double> r) { return r == target; }))
        return;
    // The waves of port k at its reference impedance z (real part r) are a = (V + z I) / (2 sqrt
    // r) and b = (V - z I) / (2 sqrt r), as the network conversions define them (for real z
    // every definition agrees). So V = sqrt(r) (a + b) and z I = sqrt(r) (a - b), and the waves
    // at the real target z' have the voltage part X = c (I + S) and the current part Y = w (I -
    // S) per unit incident wave at z, with the diagonal c = sqrt(r) / (2 sqrt z') and w = c z' /
    // z; S' = (X - Y) (X + Y)^-1. w is formed through c / z, so that no finite z overflows on
    // the way (2 z sqrt z' would from about 1.3e307 ohms).
    const Eigen::Index n = Eigen::Index(n_);
    Eigen::VectorXcd c(n), w(n);
    for (Eigen::Index k = 0; k < n; ++k) {
        // For example, z = 100 and a target of 50 give c = 10 / (2√50) ≈ 0.707 and w = 0.707 / 100
        // · 50 ≈ 0.354.
        c[k] = std::sqrt(z[k].real()) / (2 * std::sqrt(target));
        w[k] = c[k] / z[k] * target;
    }
    using Matrix =
        Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const size_t block = size_t(n_ * n_);
    const Eigen::MatrixXcd identity = Eigen::MatrixXcd::Identity(n, n);
    Eigen::MatrixXcd renormalised;
    for (size_t f = 0; f < values_.size() / block; ++f) {
        // The map is row-major, matching the stored blocks, and assigning to it writes the result
        // back in place.
        Eigen::Map<Matrix> s(values_.data() + f * block, n, n);
        const Eigen::MatrixXcd voltage = c.asDiagonal() * (identity + s);
        const Eigen::MatrixXcd current = w.asDiagonal() * (identity - s);
        // A failure stops at this frequency, so earlier blocks are already converted and later
        // ones are not.
        if (!detail::scattering_of_waves(voltage, current, renormalised)) {
            fail("Unable to renormalise the data of file " + quoted() +
                 " to the reference impedance at frequency index " + std::to_string(f) + ".");
            return;
        }
        s = renormalised;
    }
}

void Reader::finish_data(size_t first_value, size_t first_frequency, bool) {
    uint64_t count = frequencies_.size() - first_frequency;
    // A mismatch with the declared frequency count only warns, and all data read are kept.
    if (expected_frequencies_ != 0 && expected_frequencies_ != count) {
        warn("Expected " + std::to_string(expected_frequencies_) + " frequencies in file " +
             quoted() + ", but " + std::to_string(count) + " found.");
    }
    constexpr double pi = 3.141592653589793;
    // Only values from this section are converted, and RI values are left as read. MA uses a as
    // the magnitude and dB gives 10^(a/20), with angles in degrees; for example, -6 dB at 90°
    // becomes about (0, 0.501).
    for (size_t i = first_value; i < values_.size(); ++i) {
        double a = values_[i].real();
        double b = values_[i].imag();
        if (format_ == DataFormat::ri) continue;
        double magnitude = format_ == DataFormat::db ? std::pow(10.0, a / 20) : a;
        double theta = b * pi / 180;
        values_[i] = {magnitude * std::cos(theta), magnitude * std::sin(theta)};
    }
    // The default two-port order is S11 S21 S12 S22. Swapping entries 1 and 2 puts S12 at index 1
    // (r = 0, c = 1) and S21 at index 2 (r = 1, c = 0) of the row-major block.
    if (n_ == 2 && !order_12_21) {
        for (size_t i = first_value; i + 4 <= values_.size(); i += 4) {
            std::swap(values_[i + 1], values_[i + 2]);
        }
    }
}

}  // namespace

void read_touchstone(const std::string& path, std::vector<std::complex<double>>& values,
                     std::vector<double>& frequencies, uint64_t& num_ports, ErrorHandler& error) {
    // Outputs are cleared first, so they only ever hold this file's data.
    values.clear();
    frequencies.clear();
    num_ports = 0;
    // Binary mode keeps the counted byte offsets equal to file positions.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error.set_error("Unable to open file '" + path + "' for reading.");
        return;
    }
    // Only a regular file has a size; a pipe or a terminal (as /dev/stdin may be) has none.
    std::optional<uint64_t> file_size;
    struct stat status;
    if (::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
        file_size = uint64_t(status.st_size);
    }
    try {
        Reader reader(path, file, file_size, values, frequencies, num_ports, error);
        reader.run();
        // Renormalisation runs only on data that were read without error.
        if (!error.failed()) reader.renormalise(system_reference);
    } catch (const std::bad_alloc&) {
        values.clear();
        frequencies.clear();
        num_ports = 0;
        error.set_error("Not enough memory to read file '" + path + "'.");
    }
    // Every path that opened the file reaches this close, including the memory failure.
    std::fclose(file);
}

}  // namespace ostra
