// catalogue/unicode.hpp: the bits of Unicode that guide names need: decoding UTF-8
// and lower-casing by the simple case mapping (one code point to one), without a locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qmcp::catalogue {

// Decodes the UTF-8 sequence at text[i] into `cp` and gives its length in bytes;
// 0 when the bytes there are not well-formed UTF-8 (overlong, surrogate, cut short).
[[nodiscard]] std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp);

// The simple lower-case mapping of one code point; itself when it has none.
[[nodiscard]] char32_t lowerCodePoint(char32_t cp);

// `text` with every code point lower-cased; bytes that are not UTF-8 are kept.
[[nodiscard]] std::string lowerCase(std::string_view text);

}  // namespace qmcp::catalogue
