// text/ascii.hpp: ASCII letter case without a locale, for names, schemes, hosts and
// extensions compared regardless of case. Only A-Z change; every other byte is kept.
#pragma once

#include <string>
#include <string_view>

namespace qmcp::text {

[[nodiscard]] constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

}  // namespace qmcp::text
