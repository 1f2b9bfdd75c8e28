// app/logger.cpp: whole log lines under one lock, and the %q quoting of texts.
#include "app/logger.hpp"

#include "platform/streams.hpp"
#include "text/escape.hpp"
#include "text/utf8.hpp"

namespace qmcp::app {

logger::logger(platform::fileHandle err) : out([err](std::string_view line) { platform::writeAll(err, line); }) {}

void logger::operator()(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 20);
  line += "[quillomere-mcp] ";
  line += message;
  line += '\n';
  std::lock_guard hold(mu);
  out(line);
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto [r, n] = text::decodeUtf8(text.substr(i));
    if (n == 0) n = 1;  // no valid sequence: the byte alone, escaped
    if (r == '"' || r == '\\') out += '\\';
    text::appendEscapedRune(out, r, text.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace qmcp::app
