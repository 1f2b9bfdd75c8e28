// text/utf8.hpp: strict UTF-8 decoding, one sequence at a time, and encoding one code
// point. Well-formed is as Unicode defines it: no overlong form, surrogate, value above
// U+10FFFF or cut-off sequence. Inline, as the JSON reader and writer call it for every
// non-ASCII byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qmcp::text {

// One sequence: its code point and its length in bytes (1 to 4); both 0 when the
// bytes do not start a well-formed sequence.
struct decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;
};

// The length of the well-formed sequence that `lead` may start (2 to 4; 1 for ASCII),
// or 0 when no well-formed sequence starts with it, so that a reader can tell how many
// bytes to wait for before decodeUtf8 has a whole sequence.
[[nodiscard]] constexpr std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes the sequence at the start of `bytes` (nothing past the first sequence is read).
[[nodiscard]] constexpr decoded decodeUtf8(std::string_view bytes) {
  const std::size_t avail = bytes.size();
  if (avail == 0) return {};
  auto at = [&](std::size_t k) -> char32_t { return static_cast<unsigned char>(bytes[k]); };
  auto cont = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
  const char32_t c = at(0);
  if (c < 0x80) return {c, 1};
  if (c < 0xC2) return {};  // a continuation byte, or C0/C1: an overlong two-byte form
  if (c < 0xE0) {
    if (avail < 2 || !cont(1)) return {};
    return {(c & 0x1F) << 6 | (at(1) & 0x3F), 2};
  }
  // The second byte's range rules out overlong forms, surrogates and values above
  // U+10FFFF, as in the Unicode table of well-formed byte sequences.
  char32_t lo = 0x80, hi = 0xBF;
  if (c < 0xF0) {
    if (c == 0xE0) lo = 0xA0;  // below U+0800: overlong
    if (c == 0xED) hi = 0x9F;  // U+D800 to U+DFFF: surrogates
    if (avail < 3 || at(1) < lo || at(1) > hi || !cont(2)) return {};
    return {(c & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F), 3};
  }
  if (c > 0xF4) return {};
  if (c == 0xF0) lo = 0x90;  // below U+10000: overlong
  if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  if (avail < 4 || at(1) < lo || at(1) > hi || !cont(2) || !cont(3)) return {};
  return {(c & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F), 4};
}

// Appends the UTF-8 form of `cp`, which must be a scalar value (no surrogate, at most
// U+10FFFF).
inline void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace qmcp::text
