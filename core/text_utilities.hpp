#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace ostra {

// Writes text escaped for XML character data and attribute values: the five markup characters
// become entities, tab, line feed and carriage return and every byte from 0x20 up pass unchanged
// (so UTF-8 passes through), other control bytes are dropped.
void xml_escape(std::string_view text, std::ostream& out);
std::string xml_escape(std::string_view text);

// Standard base64 with padding and no line breaks.
std::string base64_encode(std::string_view bytes);
// Decodes base64 after dropping trailing "="; an unpadded length of 4k + 1 or a character outside
// "+" to "{" gives an empty result. Characters inside that range but outside the alphabet count
// as 0.
std::string base64_decode(std::string_view text);

// With `by_content`, true when the file starts with the OASIS magic "%SEMI-OASIS\r\n" (false when
// it cannot be read); otherwise true when the name ends in ".oas", ".OAS", ".oasis" or ".OASIS".
bool is_oasis_file(const std::string& path, bool by_content);

}  // namespace ostra
