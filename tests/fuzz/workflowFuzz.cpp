// tests/fuzz/workflowFuzz.cpp: a guide text through the front-matter parser, and a
// name through workflowKey. The input is split at its first zero byte: the guide text
// before it, a fallback name after it.
#include <cstdint>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "catalogue/workflows.hpp"
#include "check.hpp"

namespace {

bool validUtf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// A key never holds what workflowKey turns into "_" or lowers; made of valid UTF-8, it
// is valid UTF-8.
void checkKey(bool validSource, const std::string& key) {
  for (char c : key) {
    FUZZ_CHECK(c != '-' && c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r');
    FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  if (validSource) FUZZ_CHECK(validUtf8(key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\0');
  const std::string_view text = input.substr(0, cut);
  const std::string_view fallback = cut == std::string_view::npos ? "fallback" : input.substr(cut + 1);

  checkKey(validUtf8(input), qmcp::catalogue::workflowKey(input));
  checkKey(validUtf8(fallback), qmcp::catalogue::workflowKey(fallback));

  const auto w = qmcp::catalogue::parseWorkflow(text, fallback);
  // The body is the text after the front matter, untouched; no front matter, all of it.
  FUZZ_CHECK(text.ends_with(w.body));
  if (!text.starts_with("---")) FUZZ_CHECK(w.body == text);
  checkKey(validUtf8(text) && validUtf8(fallback), w.name);  // the name comes from one of them
  // Front-matter values and headings are trimmed of the guides' space characters.
  for (const std::string* value : {&w.title, &w.description, &w.triggers})
    FUZZ_CHECK(qmcp::catalogue::trimSpaceChars(*value) == *value);
  return 0;
}
