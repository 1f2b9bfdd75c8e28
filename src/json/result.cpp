// json/result.cpp: writing tool results and building them from texts and values.
#include "json/result.hpp"

#include "json/coerce.hpp"
#include "json/scan.hpp"
#include "json/stringStream.hpp"
#include "json/write.hpp"
#include "platform/memory.hpp"

namespace qmcp::json {

std::size_t jsonSize(const toolResult& result) {
  std::size_t size = 40;
  for (const auto& c : result.content) {
    // A value laid out as text gains line feeds and indents, and escapes them and its
    // quotes: twice its size, where a string's text gains escapes only.
    const bool laidOut = !c.text && !c.shown.empty() && c.shown.front() != '"';
    const std::size_t shown = c.shown.size() + (laidOut ? c.shown.size() : c.shown.size() / 4);
    size += 60 + c.type.size() + (c.text ? c.text->size() : 0) + shown + c.data.size() + c.shownData.size() +
            c.mimeType.size();
  }
  return size;
}

void appendJson(std::string& out, const toolResult& result) {
  platform::reserve(out, out.size() + jsonSize(result));
  writeJson(out, result, SIZE_MAX, [](std::string_view) {});
}

void writeJson(std::string& out, const toolResult& result, std::size_t piece, const emitFunc& emit) {
  auto spill = [&] {
    if (out.size() < piece) return;
    emit(out);
    out.clear();
  };
  out += R"({"content":[)";
  bool first = true;
  for (const auto& c : result.content) {
    if (!first) out += ',';
    first = false;
    out += R"({"type":)";
    appendString(out, c.type);
    if (c.text) {
      out += R"(,"text":)";
      appendString(out, *c.text);
    } else if (!c.shown.empty()) {
      out += R"(,"text":)";
      if (c.shown.front() == '"') {
        writeStringText(out, c.shown, piece, emit);
      } else {
        writeLaidOut(out, c.shown, " ", piece, emit);
      }
    }
    if (!c.data.empty()) {
      out += R"(,"data":)";
      appendString(out, c.data);
    } else if (c.shownData.size() > 2) {
      out += R"(,"data":)";
      writeStringText(out, c.shownData, piece, emit);
    }
    if (!c.mimeType.empty()) {
      out += R"(,"mimeType":)";
      appendString(out, c.mimeType);
    }
    out += '}';
    spill();
  }
  out += ']';
  if (result.isError) out += R"(,"isError":true)";
  out += '}';
}

toolResult textString(std::string text) {
  toolResult r;
  r.content.push_back(content{.type = "text", .text = std::move(text)});
  return r;
}

toolResult textResult(raw value) {
  if (value.empty()) {
    toolResult r;
    r.content.push_back(content{.type = "text"});
    return r;
  }
  if (auto s = stringValue(value)) return textString(std::move(*s));
  if (auto laidOut = indent(value, " ")) return textString(std::move(*laidOut));
  return textString(std::string(value));
}

toolResult textResult(raw value, std::shared_ptr<const void> message) {
  if (value.empty()) return textResult(value);
  toolResult r;
  r.content.push_back(content{.type = "text", .shown = value});
  r.kept = std::move(message);
  return r;
}

toolResult textValue(std::string_view compactJson) { return textString(detail::layout(compactJson, " ")); }

toolResult errorResult(const error& e) {
  toolResult r = textString(e.text);
  r.isError = true;
  return r;
}

}  // namespace qmcp::json
