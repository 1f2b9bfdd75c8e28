// rpc/output.cpp: whole lines on standard output. A line that cannot leave at once
// waits in the queue; one writer thread, started when the queue fills and ending when
// it is empty, writes the lines in order and wakes a reader that waits for room.
#include "rpc/output.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/memory.hpp"
#include "platform/threadSafety.hpp"

namespace qmcp::rpc {

namespace {

// Held lines past this go out at once: batching gains nothing more, and the reader's
// answers must reach the queue to be counted against its bound.
constexpr std::size_t heldMost = 64 << 10;

// How long a paused reader waits before looking again whether a writer runs (its
// start may have failed).
constexpr std::chrono::milliseconds lookAgain{1000};

}  // namespace

output::~output() {
  platform::uniqueLock hold(queueMu);
  writerDone.wait(hold, [&]() QMCP_REQUIRES(queueMu) { return !writing; });
}

bool output::tryWrite(std::string_view line) {
  if (pending.load(std::memory_order_relaxed) != 0) return false;  // behind the queue, in order
  if (!outMu.try_lock()) return false;
  platform::lockGuard hold(outMu, std::adopt_lock);
  return platform::writeNow(out, kind, line);
}

void output::writeSoon(std::string line) {
  if (tryWrite(line)) return;
  enqueue(std::move(line));
}

void output::batch::add(std::string_view line) {
  lines += line;
  if (lines.size() >= heldMost) flush();
}

void output::batch::flush() {
  if (!lines.empty()) out.writeLines(lines);
}

void output::writeLines(std::string& lines) {
  std::string_view left = lines;
  if (pending.load(std::memory_order_relaxed) == 0 && outMu.try_lock()) {
    platform::lockGuard hold(outMu, std::adopt_lock);
    // Whole lines, as many as one write takes whole, while the stream takes them.
    while (!left.empty()) {
      std::size_t cut = left.size();
      if (cut > platform::wholeWrite) {
        cut = left.rfind('\n', platform::wholeWrite - 1);
        if (cut == std::string_view::npos) break;  // one long line: the writer's
        ++cut;
      }
      if (!platform::writeNow(out, kind, left.substr(0, cut))) break;
      left.remove_prefix(cut);
    }
  }
  if (left.size() == lines.size()) return enqueue(std::exchange(lines, {}));
  if (!left.empty()) enqueue(std::string(left));
  lines.clear();  // its room kept for the next batch
}

void output::writeInPieces(const std::function<void(const pieceFunc& emit)>& produce) {
  platform::lockGuard hold(outMu);
  produce([this](std::string_view piece) QMCP_REQUIRES(outMu) { (void)platform::writeAll(out, piece); });
}

bool output::waitForRoom(platform::fileHandle in) {
  for (;;) {
    bool start = false;
    {
      platform::lockGuard hold(queueMu);
      if (pending.load(std::memory_order_relaxed) <= bound / 2) {
        readerWaits = false;
        return true;
      }
      readerWaits = true;
      start = !writing && !queued.empty();
      if (start) writing = true;
    }
    if (start) startWriter();
    if (platform::waitForHangUp(in, roomMade, lookAgain) == platform::waited::hungUp) return false;
  }
}

void output::enqueue(std::string lines) {
  bool start = false;
  {
    platform::lockGuard hold(queueMu);
    const std::size_t now = pending.load(std::memory_order_relaxed) + lines.size();
    pending.store(now, std::memory_order_relaxed);
    peak = std::max(peak, now);
    queued.push_back(std::move(lines));
    start = !writing;
    if (start) writing = true;
  }
  if (start) startWriter();
}

void output::startWriter() {
  try {
    std::thread([this] { drain(); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had now: the lines stay queued for the next line's start, or a
    // paused reader's, rather than being written on a thread that must not wait.
    platform::lockGuard hold(queueMu);
    writing = false;
    writerDone.notify_all();
  }
}

void output::drain() {
  bool burst = false;
  for (;;) {
    std::string line;
    {
      platform::lockGuard hold(queueMu);
      if (queued.empty()) {
        writing = false;
        burst = peak >= bound / 2;
        peak = 0;
        writerDone.notify_all();  // the last touch of this object
        break;
      }
      line = std::move(queued.front());
      queued.pop_front();
    }
    {
      platform::lockGuard hold(outMu);
      (void)platform::writeAll(out, line);
    }
    bool wake = false;
    {
      platform::lockGuard hold(queueMu);
      const std::size_t now = pending.load(std::memory_order_relaxed) - line.size();
      pending.store(now, std::memory_order_relaxed);
      wake = readerWaits && now <= bound / 2;
      if (wake) readerWaits = false;
    }
    if (wake) roomMade.raise();
  }
  // What a burst held has been freed; the allocator keeps it unless told.
  if (burst) platform::giveBackMemory();
}

}  // namespace qmcp::rpc
