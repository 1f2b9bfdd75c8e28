// rpc/output.hpp: standard output, where every answer leaves as one whole line. Owns
// `outMu`, which keeps each line one write, the stream itself, and the queue of lines
// the stream could not take at once, which one writer thread drains in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "link/answerBatch.hpp"
#include "log.hpp"
#include "platform/handle.hpp"
#include "platform/streams.hpp"
#include "platform/threadSafety.hpp"

namespace qmcp::rpc {

class output {
 public:
  // More than a few hundred ordinary answers, yet small beside the machine's memory.
  static constexpr std::size_t defaultBound = 4 << 20;

  // `queueBound`: how many bytes may wait in the queue before backedUp() says so.
  explicit output(platform::fileHandle stream, std::size_t queueBound = defaultBound)
      : out(stream), kind(platform::kindOf(stream)), bound(queueBound) {}
  // Waits for the writer to write or fail what is queued.
  ~output();
  output(const output&) = delete;
  output& operator=(const output&) = delete;

  // Writes the line (ending in its line feed) on this thread when that waits for
  // nothing, else queues it for the writer: never waits for a slow assistant, and a
  // write error is ignored (an assistant that stopped reading is no reason to stop
  // serving).
  void writeSoon(std::string line);
  // Writes the line only when that waits for nothing: no other line is being written
  // or queued and the stream takes it whole at once. False when nothing was written.
  [[nodiscard]] bool tryWrite(std::string_view line);

  // Lines made together, held to go out in as few writes as possible: the answers to
  // the lines of one read of standard input, or to the replies of one read from a tab.
  // Owned by the loop that makes them; flush() writes them as writeSoon would, and so
  // does the batch's end.
  class batch final : public link::answerBatch {
   public:
    explicit batch(output& to) : out(to) {}
    ~batch() override { flush(); }

    // Holds the line (ending in its line feed); past a bound the lines held go out at
    // once, so that the answers reach the queue to be counted against its bound.
    void add(std::string_view line) override;
    void flush() override;
    [[nodiscard]] output& stream() const { return out; }

   private:
    output& out;
    std::string lines;
  };

  // Writes one line that `produce` makes in pieces, handing each to the function it is
  // given, all under the one lock, waiting for the stream: a line of hundreds of MiB is
  // never held whole.
  using pieceFunc = std::function<void(std::string_view piece)>;
  void writeInPieces(const std::function<void(const pieceFunc& emit)>& produce) QMCP_EXCLUDES(outMu);

  // Whether more than the bound waits to be written: the reader of requests should
  // stop making answers until waitForRoom().
  [[nodiscard]] bool backedUp() const { return pending.load(std::memory_order_relaxed) > bound; }
  // Waits until the queue has drained to half the bound (true), or `in` hung up
  // meanwhile (false): more input will never come, so nothing is worth waiting for.
  [[nodiscard]] bool waitForRoom(platform::fileHandle in);

  // Told of each request answered as failed because it could not get its memory; set
  // before the first line is read.
  logFunc log;

 private:
  // Writes whole lines as writeSoon would, in as few writes as it can, and empties `lines`.
  void writeLines(std::string& lines) QMCP_EXCLUDES(outMu, queueMu);
  void enqueue(std::string lines) QMCP_EXCLUDES(queueMu);
  void startWriter() QMCP_EXCLUDES(queueMu);
  void drain() QMCP_EXCLUDES(outMu, queueMu);

  platform::mutex outMu;  // held for the one write of one line; never with queueMu
  const platform::fileHandle out QMCP_GUARDED_BY(outMu);
  const platform::streamKind kind;
  const std::size_t bound;

  platform::mutex queueMu;
  std::deque<std::string> queued QMCP_GUARDED_BY(queueMu);  // whole lines, oldest first
  bool writing QMCP_GUARDED_BY(queueMu) = false;            // a writer thread runs
  bool readerWaits QMCP_GUARDED_BY(queueMu) = false;        // a reader waits in waitForRoom
  std::size_t peak QMCP_GUARDED_BY(queueMu) = 0;            // the most pending since the queue was last empty
  std::condition_variable_any writerDone;
  std::atomic<std::size_t> pending{0};  // bytes queued or being written by the writer
  platform::waker roomMade;             // raised when a waiting reader may go on
};

}  // namespace qmcp::rpc
