/*
 * Text helpers for output and input: XML escaping to a stream or a string, base64 encoding and
 * decoding over raw bytes, and recognising OASIS layout files by name or by their first bytes. The
 * string form of xml_escape runs the stream form into a string stream. No state is shared between
 * calls beyond the constant alphabet.
 */
#include "core/text_utilities.hpp"

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>

namespace ostra {

namespace {

// The position of each character is its 6-bit value: 'A' is 0 and '/' is 63.
constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 character already known to lie between '+' and '{'; 0 outside the alphabet.
unsigned base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

bool ends_with(const std::string& text, std::string_view suffix) {
    // The size is checked first because substr past the end of the text would throw.
    return text.size() >= suffix.size() &&
           std::string_view(text).substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

void xml_escape(std::string_view text, std::ostream& out) {
    for (char c : text) {
        // Unsigned copy of the byte: with a signed char, bytes from 0x80 up would be negative and
        // fail the 0x20 test, dropping UTF-8.
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out << "&quot;";
                break;
            case '&':
                out << "&amp;";
                break;
            case '\'':
                out << "&apos;";
                break;
            case '<':
                out << "&lt;";
                break;
            case '>':
                out << "&gt;";
                break;
            default:
                if (b >= 0x20 || c == '\t' || c == '\n' || c == '\r') out << c;
                break;
        }
    }
}

std::string xml_escape(std::string_view text) {
    std::ostringstream out;
    xml_escape(text, out);
    return out.str();
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three bytes: 5 bytes reserve (7 / 3) * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, which are cut into four 6-bit indices. Bytes 0, 0, 1 give v =
        // 1 and indices 0, 0, 0, 1, so "AAAB".
        const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(base64_alphabet[(v >> 18) & 63]);
        out.push_back(base64_alphabet[(v >> 12) & 63]);
        out.push_back(base64_alphabet[(v >> 6) & 63]);
        out.push_back(base64_alphabet[v & 63]);
    }
    // One leftover byte yields two characters plus "==", two bytes yield three plus "=", so the
    // length is always a multiple of 4.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(base64_alphabet[(v >> 18) & 63]);
        out.push_back(base64_alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(base64_alphabet[(v >> 18) & 63]);
        out.push_back(base64_alphabet[(v >> 12) & 63]);
        out.push_back(base64_alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == '=') --n;
    // A single leftover character carries only 6 bits, less than a byte. For example, an unpadded
    // length of 5 is refused.
    if (n % 4 == 1) return {};
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The whole range check runs before decoding, so base64_value only ever sees characters
        // from '+' to '{'.
        if (c < '+' || c > '{') return {};
    }
    std::string out;
    // Three bytes per full group plus 2 or 1 for a tail of 3 or 2 characters: n = 6 reserves 3 + 1
    // = 4.
    out.reserve(3 * (n / 4) + (n % 4 == 3 ? 2 : n % 4 == 2 ? 1 : 0));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t v = (base64_value(text[i]) << 18) | (base64_value(text[i + 1]) << 12) |
                           (base64_value(text[i + 2]) << 6) | base64_value(text[i + 3]);
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
        out.push_back(static_cast<char>(v & 0xFF));
    }
    // Three leftover characters hold 18 bits and give 2 bytes; two hold 12 bits and give 1 byte.
    // The bits beyond are discarded.
    if (n - i == 3) {
        const uint32_t v = (base64_value(text[i]) << 18) | (base64_value(text[i + 1]) << 12) |
                           (base64_value(text[i + 2]) << 6);
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    } else if (n - i == 2) {
        const uint32_t v = (base64_value(text[i]) << 18) | (base64_value(text[i + 1]) << 12);
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
    }
    return out;
}

bool is_oasis_file(const std::string& path, bool by_content) {
    if (by_content) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        char magic[13];
        // A file shorter than the 13 magic bytes fails the read and is not OASIS.
        if (!in.read(magic, sizeof(magic))) return false;
        return std::string_view(magic, sizeof(magic)) == "%SEMI-OASIS\r\n";
    }
    // Only all-lower or all-upper extensions match; ".Oas" does not.
    return ends_with(path, ".oas") || ends_with(path, ".OAS") || ends_with(path, ".oasis") ||
           ends_with(path, ".OASIS");
}

}  // namespace ostra
