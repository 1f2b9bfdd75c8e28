// app/logger.cpp: whole log lines under one lock, and the %q quoting of texts.
#include "app/logger.hpp"

#include <cstdio>

#include "platform/console.hpp"

namespace qmcp::app {

logger::logger(int fd) : out([fd](std::string_view line) { platform::writeAll(fd, line); }) {}

void logger::operator()(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 20);
  line += "[quillomere-mcp] ";
  line += message;
  line += '\n';
  std::lock_guard hold(mu);
  out(line);
}

namespace {

// One UTF-8 sequence at `s[i]`: its code point and length, or length 0 when invalid.
std::pair<char32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return {0, 0};
  char32_t r = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {0, 0};
    r = (r << 6) | (b(k) & 0x3F);
  }
  const bool overlong = (n == 3 && r < 0x800) || (n == 4 && r < 0x10000);
  if (overlong || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
  return {r, n};
}

// Printable as a quoted text shows it: letters, marks, numbers, punctuation and
// symbols, and the ASCII space; other spaces, controls and format characters are not.
bool printable(char32_t r) {
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0xA0) || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF9 && r <= 0xFFFB) || (r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

void appendEscape(std::string& out, char prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\%c%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto [r, n] = decodeRune(text, i);
    if (n == 0) {
      appendEscape(out, 'x', static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(r)) out.append(text.substr(i, n));
        else if (r < 0x80) appendEscape(out, 'x', r, 2);
        else if (r < 0x10000) appendEscape(out, 'u', r, 4);
        else appendEscape(out, 'U', r, 8);
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace qmcp::app
