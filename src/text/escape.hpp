// text/escape.hpp: text shown in a log line as backslash escapes where it would not
// print, and cut to a bound when a peer sent it: the log stays readable, its lines
// short, and no control or bidirectional character reaches a terminal raw.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace qmcp::text {

// Printable as a quoted text shows it: letters, marks, numbers, punctuation and
// symbols, and the ASCII space; other spaces, controls and format characters (the
// bidirectional ones among them) are not.
[[nodiscard]] constexpr bool printable(char32_t r) {
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0xA0) || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF9 && r <= 0xFFFB) || (r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

// Appends the code point `r` (`bytes` in UTF-8) as itself when printable, else as
// "\n", "\x1b", "\u202e" or "\U000e0001"; `bytes` of no valid sequence as "\xNN".
inline void appendEscapedRune(std::string& out, char32_t r, std::string_view bytes) {
  char buf[16];
  auto escape = [&](char prefix, unsigned value, int digits) {
    (void)std::snprintf(buf, sizeof buf, "\\%c%0*x", prefix, digits, value);  // at most 11 bytes
    out += buf;
  };
  if (bytes.empty()) return;
  if (bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) >= 0x80)
    return escape('x', static_cast<unsigned char>(bytes[0]), 2);
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (printable(r)) out += bytes;
  else if (r < 0x80) escape('x', r, 2);
  else if (r < 0x10000) escape('u', r, 4);
  else escape('U', r, 8);
}

// The most bytes of a peer's text that one log line shows.
inline constexpr std::size_t peerTextBytes = 300;

// Appends what a peer sent, for a log line: the first `most` bytes of `text` (whole
// characters), each shown by appendEscapedRune, then "... (cut from N bytes)" when
// there was more, N being `whole`: the size of what was sent, when `text` is already
// a part of it.
inline void appendPeerText(std::string& out, std::string_view text, std::size_t most = peerTextBytes,
                           std::size_t whole = 0) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [r, n] = decodeUtf8(text.substr(i));
    const std::size_t length = n == 0 ? 1 : n;
    if (i + length > most) break;
    appendEscapedRune(out, r, text.substr(i, length));
    i += length;
  }
  whole = std::max(whole, text.size());
  if (i < whole) out += "... (cut from " + std::to_string(whole) + " bytes)";
}

}  // namespace qmcp::text
