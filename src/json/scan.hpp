// json/scan.hpp: byte-level helpers shared by the JSON reader, writer and coercions:
// fast searches through string bodies, skipping values, the number grammar and
// unescaping. Internal to json/; other folders use read, write and coerce.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qmcp::json::detail {

[[nodiscard]] inline bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
[[nodiscard]] inline const char* skipSpace(const char* p, const char* end) {
  while (p < end && isJsonSpace(*p)) ++p;
  return p;
}
[[nodiscard]] inline std::string_view trimJsonSpace(std::string_view s) {
  const char* b = skipSpace(s.data(), s.data() + s.size());
  const char* e = s.data() + s.size();
  while (e > b && isJsonSpace(e[-1])) --e;
  return {b, static_cast<std::size_t>(e - b)};
}

// The searches below read only inside [p, end) and give `end` when nothing matches.

// The first double quote, backslash or byte below 0x20.
[[nodiscard]] const char* findStringSpecial(const char* p, const char* end);
// The first double quote, backslash, byte below 0x20 or byte of 0x80 and above.
[[nodiscard]] const char* findWriterSpecial(const char* p, const char* end);

// The closing quote of a string whose body starts at `p` (just past the opening
// quote): the first double quote not escaped by a backslash; `end` when unclosed.
[[nodiscard]] const char* stringEnd(const char* p, const char* end);

// The end of the one value starting at `p` (no white space before it), found by
// its brackets and quotes only; nullptr when it is cut off or empty.
[[nodiscard]] const char* skipValue(const char* p, const char* end);

// True when `s` is exactly one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
[[nodiscard]] bool isNumber(std::string_view s);

// The closing quote of a string whose body starts at `p`, when everything before
// it is a valid escape or a byte of 0x20 and above; nullptr otherwise.
[[nodiscard]] const char* validStringEnd(const char* p, const char* end);

// Appends the decoded string body to `out`: escapes resolved, an escaped lone
// surrogate and each byte that is not part of well-formed UTF-8 as U+FFFD.
// False (with `out` partly written) when the body is not valid.
[[nodiscard]] bool unescape(std::string_view body, std::string& out);

// Appends the ASCII byte `c` (a quote, a backslash or a control character) as the
// writer escapes it inside a JSON string: \" \\ \b \f \n \r \t or \u00XX.
void appendEscaped(std::string& out, unsigned char c);

// The indented layout of JSON known to be valid (json::indent without the check):
// each member and element on its own line, `unit` once per level, ": " after
// names, {} and [] kept, strings and other tokens copied byte for byte.
[[nodiscard]] std::string layout(std::string_view value, std::string_view unit);

}  // namespace qmcp::json::detail
