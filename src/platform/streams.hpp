// platform/streams.hpp: the program's standard streams as the system gives them:
// reading them, whole writes that a closed reader cannot turn into a signal, whether
// one is a console, and how much a pipe holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/handle.hpp"

namespace qmcp::platform {

struct standardStreams {
  fileHandle in;
  fileHandle out;
  fileHandle err;
};

// This process's standard input, output and error.
[[nodiscard]] standardStreams standardHandles();

// Reads what is there, up to buf.size() bytes, retrying interrupted reads. Gives the
// count, 0 at the end of input, or -1 on an error.
[[nodiscard]] std::ptrdiff_t readSome(fileHandle in, std::span<char> buf);

// Writes all of `data`, retrying short writes; false on an error.
bool writeAll(fileHandle out, std::string_view data);

// What a stream is, as far as waiting for a write goes.
enum class streamKind {
  file,   // an ordinary file: a write never waits for a reader
  pipe,   // a pipe: a write waits while the pipe is full
  other,  // anything else (a console, a socket, a device)
};
[[nodiscard]] streamKind kindOf(fileHandle out);

// The most a pipe takes whole in one write, never mixing it with another's (PIPE_BUF).
inline constexpr std::size_t wholeWrite = 4096;

// Writes all of `data` to `out`, of kind `kind`, only if that needs no waiting: to a
// file always; to a pipe when it takes the whole at once (at most PIPE_BUF bytes, with
// room for them); to anything else never. False when nothing was written because it
// would have waited; true when it was written, or failed for good (a closed reader).
[[nodiscard]] bool writeNow(fileHandle out, streamKind kind, std::string_view data);

// Whether `in` is a console (a terminal). Other character devices, such as the null
// device given as standard input, are not; false when it cannot be asked.
[[nodiscard]] bool isTerminal(fileHandle in);

// When `pipe` is a pipe, asks for it to hold 1 MiB instead of the usual 64 KiB, so a
// message of hundreds of MiB passes in far fewer hand-overs between the two ends.
// Anything else, and a refusal, leaves it as it is.
void widenPipe(fileHandle pipe);

// How waitForHangUp ended.
enum class waited {
  raised,    // the waker was raised, and is lowered again
  hungUp,    // no more input can come: the writer has gone (unread input may be left)
  timedOut,  // neither, within the limit; also for a waker that could not be made
};

// A wake-up for a thread waiting in waitForHangUp, raised from another thread: a pipe
// on POSIX, an event on Windows. Raised twice before the waiter wakes, it wakes it once.
class waker {
 public:
  waker();
  ~waker();
  waker(const waker&) = delete;
  waker& operator=(const waker&) = delete;
  void raise();

 private:
  friend waited waitForHangUp(fileHandle in, waker& wake, std::chrono::milliseconds limit);
  fileHandle readEnd = invalidFile;   // POSIX: polled beside the stream; Windows: the event
  fileHandle writeEnd = invalidFile;  // POSIX only
};

// Waits, without reading `in`, until its writer hangs up, `wake` is raised or `limit`
// passes: for a reader that paused and must still notice the end of its input. Only a
// pipe or socket hangs up; a file never does. Windows cannot wait on an anonymous pipe
// for that, so there the pipe's state is looked at every few tens of milliseconds.
[[nodiscard]] waited waitForHangUp(fileHandle in, waker& wake, std::chrono::milliseconds limit);

// Makes a write to a pipe or socket whose reader has gone an error, not a signal.
void ignoreBrokenPipes();

}  // namespace qmcp::platform
