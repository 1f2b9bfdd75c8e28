// rpc/lineReader.cpp: one growing buffer; lines are handed out in place.
#include "rpc/lineReader.hpp"

#include <cstring>
#include <string>

#include "json/coerce.hpp"
#include "json/raw.hpp"
#include "platform/memory.hpp"
#include "platform/streams.hpp"

namespace qmcp::rpc {

namespace {

constexpr std::size_t bufferSize = 1 << 20;

// False when the reader is to stop.
bool deliver(std::string_view line, const lineHandler& onLine, const std::function<bool()>& mayGoOn) {
  auto trimmed = json::trimSpace(line);
  if (trimmed.empty()) return true;
  if (mayGoOn && !mayGoOn()) return false;
  onLine(trimmed);
  return true;
}

}  // namespace

void serveStdio(platform::fileHandle in, const lineHandler& onLine, const std::function<void()>& idle,
                const std::function<bool()>& mayGoOn) {
  // [begin, end) holds bytes read but not yet handed out; everything after `end`
  // up to buf.size() is free, and padding bytes always stay spare behind it.
  std::string buf(bufferSize + json::padding, '\0');
  std::size_t begin = 0, end = 0, scanned = 0;
  for (;;) {
    if (buf.size() - json::padding == end) {
      if (begin > 0) {
        std::memmove(buf.data(), buf.data() + begin, end - begin);
        end -= begin;
        scanned -= begin;
        begin = 0;
      } else {
        // A line longer than the buffer: room for twice as much, without zeroing it.
        const std::size_t grown = 2 * (buf.size() - json::padding) + json::padding;
        platform::reserve(buf, grown);
        platform::growUninitialised(buf, grown);
      }
    }
    if (idle) idle();
    auto n = platform::readSome(in, std::span(buf.data() + end, buf.size() - json::padding - end));
    if (n <= 0) break;
    end += static_cast<std::size_t>(n);
    while (const void* lf = std::memchr(buf.data() + scanned, '\n', end - scanned)) {
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data());
      if (!deliver(std::string_view(buf.data() + begin, at - begin), onLine, mayGoOn)) {
        if (idle) idle();
        return;
      }
      begin = scanned = at + 1;
    }
    scanned = end;
    if (begin == end) begin = end = scanned = 0;
  }
  if (end > begin) (void)deliver(std::string_view(buf.data() + begin, end - begin), onLine, mayGoOn);
  if (idle) idle();
}

}  // namespace qmcp::rpc
