// rpc/output.hpp: standard output, where every answer leaves as one whole line. Owns
// `outMu`, which keeps each line one write, and the stream itself.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "log.hpp"
#include "platform/handle.hpp"
#include "platform/streams.hpp"

namespace qmcp::rpc {

class output {
 public:
  explicit output(platform::fileHandle stream) : out(stream), kind(platform::kindOf(stream)) {}
  output(const output&) = delete;
  output& operator=(const output&) = delete;

  // Writes one line (ending in its line feed) whole, waiting for the stream as long as
  // it takes. A write error is ignored: an assistant that stopped reading is no reason
  // to stop serving.
  void write(std::string_view line);

  // Writes the line only when that waits for nothing: no other line is being written
  // and the stream takes it whole at once. False when nothing was written.
  [[nodiscard]] bool tryWrite(std::string_view line);

  // Writes the line on this thread when that waits for nothing, else hands it to a
  // thread of its own: for threads that must never wait on a slow assistant. On a
  // thread that holds its lines, the line waits for flushHeld() instead.
  void writeSoon(std::string line);
  // From now on this thread's writeSoon lines are held until flushHeld(), so that lines
  // made together go out in as few writes as possible.
  void holdOnThisThread();
  // Writes this thread's held lines as writeSoon would, in as few writes as it can.
  void flushHeld();

  // Writes one line that `produce` makes in pieces, handing each to the function it is
  // given, all under the one lock: a line of hundreds of MiB is never held whole.
  using pieceFunc = std::function<void(std::string_view piece)>;
  void writeInPieces(const std::function<void(const pieceFunc& emit)>& produce);

  // Told of each request answered as failed because it could not get its memory; set
  // before the first line is read.
  logFunc log;

 private:
  std::mutex outMu;  // held for the one write of one line
  const platform::fileHandle out;
  const platform::streamKind kind;
};

}  // namespace qmcp::rpc
