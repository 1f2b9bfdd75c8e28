// platform/fetchRules.cpp: how a response's body is framed, the same on every system.
#include <charconv>

#include "platform/fetch.hpp"

namespace qmcp::platform {

std::optional<std::uint64_t> contentLength(std::string_view value) {
  std::optional<std::uint64_t> length;
  auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    const std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && isSpace(item.front())) item.remove_prefix(1);
    while (!item.empty() && isSpace(item.back())) item.remove_suffix(1);
    std::uint64_t n = 0;
    // from_chars takes no sign or space here, and says when the digits overflow.
    if (item.empty() || item.front() == '-' || item.front() == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    if (ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
    if (length && *length != n) return std::nullopt;
    length = n;
    if (comma == std::string_view::npos) return length;
    value.remove_prefix(comma + 1);
  }
}

std::string invalidLengthReason() { return "the answer's Content-Length is not a valid length"; }

std::string tooLargeReason(std::uint64_t largestBody) {
  return "the document is larger than " + std::to_string(largestBody) +
         " bytes, the most that can be sent to the editor";
}

}  // namespace qmcp::platform
