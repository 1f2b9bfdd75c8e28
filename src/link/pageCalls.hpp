// link/pageCalls.hpp: the current tab and the numbered calls to it. Owns the
// bookkeeping under hub.mu: which tab is current, which calls wait, their numbers.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/raw.hpp"
#include "link/hub.hpp"
#include "link/madePart.hpp"
#include "link/replyStream.hpp"
#include "link/tabConn.hpp"

namespace qmcp::link {

inline constexpr std::string_view notConnectedText =
    "Quillomere is not connected. Call open_editor, then allow the link in the tab that opens.";
inline constexpr std::string_view tookOverText = "another tab took over the link";
inline constexpr std::string_view closedText = "the Quillomere tab closed the link";

// A page's answer. `result` is a span inside `message`, which it keeps alive, so a
// large reply is never copied on its way to the tool that asked. A reply whose result
// went to the call's replyStream as it arrived has no result, and `streamed` set.
struct reply {
  std::shared_ptr<const json::padded> message;
  json::raw result;  // empty when the page sent none
  bool streamed = false;
};

// Sends `command` with `args` (compact JSON; empty means {}) to the current tab and
// waits for its answer, the loss of the tab or h.limits.call ("<command> timed out").
[[nodiscard]] std::expected<reply, error> callPage(hub& h, std::string_view command, std::string_view args)
    QMCP_EXCLUDES(h.mu);

// Arguments made while they are sent, for a document too large to hold twice:
// `head`, then the made part, then `tail`.
struct madeArgs {
  std::string_view head;
  madePart body;
  std::string_view tail;
};
[[nodiscard]] std::expected<reply, error> callPage(hub& h, std::string_view command, const madeArgs& args)
    QMCP_EXCLUDES(h.mu);

// callPage, with the reply's result handed to `stream` as it arrives when the reply is
// large and its "id" comes early; a reply kept whole comes back as callPage gives it.
[[nodiscard]] std::expected<reply, error> callPage(hub& h, std::string_view command, std::string_view args,
                                                   std::shared_ptr<replyStream> stream) QMCP_EXCLUDES(h.mu);

// Where a call started with callPageNow hands the page's reply, or why there is none.
// `held`: where the thread that has it holds its answers (the tab's reader, the loop
// that started the call), or null.
using replyFunc = std::function<void(std::expected<reply, error>, answerBatch* held)>;

// Calls started one after another to go out in one write: the calls of the lines of
// one read of standard input. Owned by the loop that starts them. Once it has numbered
// a call it holds that tab's write turn, so their numbers go out in order, until
// send(), which its end does too; whoever owns it sees what it holds, so a call never
// waits for a turn its own batch holds.
class callBatch {
 public:
  // `held`: where the answers this loop hands out itself are held (a call that cannot
  // go out is answered at once), or null.
  explicit callBatch(answerBatch* held = nullptr) : answers(held) {}
  callBatch(const callBatch&) = delete;
  callBatch& operator=(const callBatch&) = delete;
  ~callBatch() { send(); }

  // Sends the frames held and gives back the turn, without waiting for the tab: what
  // the socket cannot take at once is finished on a worker thread, which the turn
  // goes to.
  void send();

 private:
  friend bool tryNow(hub& h, std::string_view args, const std::shared_ptr<replySlot>& slot, callBatch& batch);
  // Frames of calls this long or shorter leave their room for the next read's calls.
  static constexpr std::size_t keptRoom = 64 << 10;
  void emptyFrames();

  answerBatch* answers;
  std::shared_ptr<tabConn> tab;       // whose turn is held
  std::optional<tabConn::turn> turn;  // held from the first call numbered until send()
  std::string frames;                 // whole frames, one after another
  std::string head;                   // the head of the call being added, its room kept
};

// The same call without a waiting thread, for a caller that must not wait: `then`
// gets the answer exactly once, on the thread that has it (the tab's reader, the
// one that takes over the link, the time-out watcher; this one when no tab is
// linked). False, with no number used, nothing sent and `then` dropped, when the call
// could not go out at once: another frame is being written or waits, or the socket is
// full. Its frame joins `batch`, to go out with the batch's other calls. `stream`, when
// given, takes a large reply's result as it arrives.
[[nodiscard]] bool callPageNow(hub& h, std::string_view command, std::string_view args, replyFunc then,
                               callBatch& batch, std::shared_ptr<replyStream> stream = {}) QMCP_EXCLUDES(h.mu);
// The same in a batch of its own, sent at once.
[[nodiscard]] bool callPageNow(hub& h, std::string_view command, std::string_view args, replyFunc then)
    QMCP_EXCLUDES(h.mu);

// Writes a call's frame once its turn has come, given the part before the arguments;
// false when the frame could not be written whole.
using frameWriter = std::function<bool(tabConn::turn& turn, std::string_view head)>;

// The call without any thread waiting for it, for a frame that cannot or must not go
// out at once: it waits in its tab's queue (tabConn inTurn) and is numbered as its
// frame starts; `then` gets the answer exactly once, as callPageNow's does, or at
// once, on this thread, when no tab is linked or the queue has no thread to run on.
void callPageLater(hub& h, std::string_view command, frameWriter write, replyFunc then,
                   std::shared_ptr<replyStream> stream = {}) QMCP_EXCLUDES(h.mu);

// callPageNow when the call can go out at once, else callPageLater with a copy of `args`.
void startCall(hub& h, std::string_view command, std::string_view args, replyFunc then, callBatch& batch,
               std::shared_ptr<replyStream> stream = {}) QMCP_EXCLUDES(h.mu);

// The current tab, or null.
[[nodiscard]] std::shared_ptr<tabConn> currentPage(hub& h) QMCP_EXCLUDES(h.mu);

// The tab's hello info as raw JSON, or "null" before its first hello.
[[nodiscard]] std::string tabInfo(const tabConn& tab);

// Makes `tab` current; a previous tab's waiting calls fail and its reading stops,
// without waiting for anything on that tab.
void attach(hub& h, std::shared_ptr<tabConn> tab) QMCP_EXCLUDES(h.mu);
// Called on the tab's thread once its reading has ended: forgets `tab` if it is still
// current, failing the calls that wait on it; a tab that was taken over is sent a
// close frame with status 1000 instead.
void detach(hub& h, const std::shared_ptr<tabConn>& tab) QMCP_EXCLUDES(h.mu);
// One message from `tab`: a hello or a reply. Faults are ignored. `reader`: the batch
// of the tab's reader, which a reply's answer is handed.
void onPageMessage(hub& h, tabConn& tab, json::padded&& message, answerBatch* reader = nullptr) QMCP_EXCLUDES(h.mu);

// For a message still arriving from `tab` whose first bytes are `first`: when it answers
// a call that takes its reply as a stream, a stream that reads it as it comes and then
// treats it as onPageMessage would; else null.
[[nodiscard]] std::unique_ptr<tabConn::messageStream> offerStream(hub& h, tabConn& tab, std::string_view first,
                                                                  answerBatch* reader = nullptr);

}  // namespace qmcp::link
