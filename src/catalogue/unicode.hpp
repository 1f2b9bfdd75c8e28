// catalogue/unicode.hpp: the bit of Unicode that guide names need: lower-casing by
// the simple case mapping (one code point to one), without a locale.
#pragma once

#include <string>
#include <string_view>

namespace qmcp::catalogue {

// The simple lower-case mapping of one code point; itself when it has none.
[[nodiscard]] char32_t lowerCodePoint(char32_t cp);

// `text` with every code point lower-cased; bytes that are not UTF-8 are kept.
[[nodiscard]] std::string lowerCase(std::string_view text);

}  // namespace qmcp::catalogue
