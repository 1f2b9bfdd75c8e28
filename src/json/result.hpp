// json/result.hpp: MCP tool results and the helpers every tool handler answers with.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "json/raw.hpp"
#include "json/write.hpp"

namespace qmcp::json {

struct content {
  std::string type;                 // "text" or "image"
  std::optional<std::string> text;  // written when present, also when empty
  raw shown;                        // else a valid JSON value that the text shows: a
                                    // string's decoded text, else its layout
  std::string data;                 // Base64 of an image; left out when empty
  raw shownData;                    // else a valid JSON string whose decoded text is the
                                    // data, left out when it is ""
  std::string mimeType;             // left out when empty
};

struct toolResult {
  std::vector<json::content> content;  // qualified: the member takes the type's name
  bool isError = false;                // written only when true
  std::shared_ptr<const void> kept;    // holds the bytes that shown values lie in
};

// Appends the result as compact JSON: {"content":[...]} plus "isError":true on failure.
void appendJson(std::string& out, const toolResult& result);
// About how many bytes appendJson writes, rather more than fewer: a string with this
// much room takes the result without growing, but for texts full of escapes.
[[nodiscard]] std::size_t jsonSize(const toolResult& result);

// The same through `out` as a buffer of about `piece` bytes, which `emit` takes
// whenever it holds that much, so a result laid out from hundreds of MiB is never held
// whole. What is left in `out` at the end is the caller's to emit.
void writeJson(std::string& out, const toolResult& result, std::size_t piece, const emitFunc& emit);

[[nodiscard]] toolResult textString(std::string text);
// A page answer: a JSON string as its text, other JSON laid out with one space a
// level, invalid JSON as it is, an empty value as an item without "text".
[[nodiscard]] toolResult textResult(raw value);
// The same, for a value inside a valid message that `message` keeps: a string is
// decoded and other JSON laid out only as the answer is written, so a large answer is
// not held twice, and is not checked again.
[[nodiscard]] toolResult textResult(raw value, std::shared_ptr<const void> message);
// `compactJson` (a value this program wrote) laid out with one space a level.
[[nodiscard]] toolResult textValue(std::string_view compactJson);
[[nodiscard]] toolResult errorResult(const error& e);

}  // namespace qmcp::json
