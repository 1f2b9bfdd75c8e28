// tests/fuzz/contentLengthFuzz.cpp: a Content-Length field value, as both systems' fetch
// read it, compared with a plain reading: comma-separated items, each white space
// around digits, every item the same number below 2^64.
#include <cstdint>
#include <optional>
#include <string_view>

#include "check.hpp"
#include "platform/fetch.hpp"

namespace {

std::optional<std::uint64_t> plainLength(std::string_view value) {
  std::optional<std::uint64_t> length;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != ',') continue;
    std::string_view item = value.substr(start, i - start);
    start = i + 1;
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.empty()) return std::nullopt;
    unsigned __int128 n = 0;
    for (char c : item) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
      if (n > UINT64_MAX) return std::nullopt;
    }
    if (length && *length != n) return std::nullopt;
    length = static_cast<std::uint64_t>(n);
  }
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(qmcp::platform::contentLength(value) == plainLength(value));
  return 0;
}
