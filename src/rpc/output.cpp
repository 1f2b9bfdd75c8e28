// rpc/output.cpp: whole lines on standard output.
#include "rpc/output.hpp"

#include "platform/streams.hpp"
#include "platform/threadOwned.hpp"
#include "platform/workers.hpp"

namespace qmcp::rpc {

namespace {

// The lines a thread holds, when it holds them.
struct heldLines {
  bool on = false;
  std::string lines;
};
heldLines& heldOnThisThread() { return platform::ofThisThread<heldLines>(); }

}  // namespace

void output::write(std::string_view line) {
  std::lock_guard hold(outMu);
  (void)platform::writeAll(out, line);
}

bool output::tryWrite(std::string_view line) {
  std::unique_lock hold(outMu, std::try_to_lock);
  return hold.owns_lock() && platform::writeNow(out, kind, line);
}

void output::writeSoon(std::string line) {
  if (auto& held = heldOnThisThread(); held.on) {
    held.lines += line;
    return;
  }
  if (tryWrite(line)) return;
  platform::startTask([this, line = std::move(line)] { write(line); });
}

void output::holdOnThisThread() { heldOnThisThread().on = true; }

void output::flushHeld() {
  auto& held = heldOnThisThread();
  if (held.lines.empty()) return;
  std::string_view left = held.lines;
  {
    std::unique_lock hold(outMu, std::try_to_lock);
    // Whole lines, as many as one write takes whole, while the stream takes them.
    while (hold.owns_lock() && !left.empty()) {
      std::size_t cut = left.size();
      if (cut > platform::wholeWrite) {
        cut = left.rfind('\n', platform::wholeWrite - 1);
        if (cut == std::string_view::npos) break;  // one long line: a thread of its own
        ++cut;
      }
      if (!platform::writeNow(out, kind, left.substr(0, cut))) break;
      left.remove_prefix(cut);
    }
  }
  if (!left.empty()) platform::startTask([this, rest = std::string(left)] { write(rest); });
  held.lines.clear();
}

void output::writeInPieces(const std::function<void(const pieceFunc& emit)>& produce) {
  std::lock_guard hold(outMu);
  produce([this](std::string_view piece) { (void)platform::writeAll(out, piece); });
}

}  // namespace qmcp::rpc
