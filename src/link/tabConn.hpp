// link/tabConn.hpp: one linked tab's connection. Owns the socket, the bytes read
// past the request head, and `wmu`, which keeps each frame's head and payload together.
//
// Threads: one reads (readMessages, on the connection's own thread); any may send;
// any may close, which makes the blocked read return so the reader ends, or stop
// the reader alone, leaving the socket whole, so that the reader's thread can still
// say goodbye and close gently.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include "error.hpp"
#include "json/raw.hpp"
#include "link/handOverLock.hpp"
#include "link/hub.hpp"
#include "link/madePart.hpp"
#include "platform/sockets.hpp"
#include "platform/taskQueue.hpp"

namespace qmcp::link {

// Takes an accepted socket off its event loop, in blocking mode: a tab's reader and
// writers wait on their own threads, with their own deadlines. The caller owns the
// handle; `sock` is closed either way.
[[nodiscard]] std::expected<platform::socketHandle, error> offTheLoop(boost::asio::ip::tcp::socket& sock);

class tabConn {
 public:
  // `socket`: the tab's, from offTheLoop, closed with the tabConn.
  // `early`: bytes that arrived behind the request head; they are read as frames first.
  tabConn(platform::socketHandle socket, std::string early, const linkLimits& limits);
  tabConn(const tabConn&) = delete;
  tabConn& operator=(const tabConn&) = delete;
  ~tabConn();  // closes the socket

  // The right to write the next frame, holding `wmu` for as long as it lives. A call
  // is numbered while its frame's turn is held, so the tab sees the numbers in the
  // order the frames go out. A turn may move to another thread, which then finishes
  // what this one began; the analysis follows a turn only in the scope that took it.
  class QMCP_SCOPED_CAPABILITY turn {
   public:
    // Waits until no other frame is being written.
    explicit turn(tabConn& owner) QMCP_ACQUIRE(owner.wmu) : tab(&owner) { owner.wmu.acquire(); }
    turn(turn&& other) noexcept : tab(std::exchange(other.tab, nullptr)) {}
    turn& operator=(turn&&) = delete;
    ~turn() QMCP_RELEASE() {
      if (tab) tab->wmu.release();
    }

    // Writes one frame with FIN set carrying `parts` one after another as its payload,
    // head and parts in one gathering write within limits.call. The parts are never copied.
    [[nodiscard]] std::expected<void, error> send(std::uint8_t op, std::span<const std::string_view> parts);
    // Writes one frame carrying `before`, then the made part, then `after`; the made
    // part passes through one buffer of 1 MiB. A fill that gives nothing before the end
    // is an error, and the frame is then left unfinished.
    [[nodiscard]] std::expected<void, error> send(std::uint8_t op, std::span<const std::string_view> before,
                                                  const madePart& made, std::span<const std::string_view> after);
    // Writes `frames`, whole frames made with encodeHead, in one gathering write.
    [[nodiscard]] std::expected<void, error> sendFrames(std::span<const std::string_view> frames);
    // The same without waiting: how many bytes the socket took at once (0 when it had
    // no room); the rest is the caller's to send.
    [[nodiscard]] std::expected<std::size_t, error> sendFramesNow(std::span<const std::string_view> frames);

   private:
    friend class tabConn;
    turn(tabConn& owner, std::adopt_lock_t) QMCP_REQUIRES(owner.wmu) : tab(&owner) {}
    tabConn* tab;
  };

  // The turn only when no other frame is being written. Whoever keeps it says so with
  // holdsTurn() where it numbers a call.
  [[nodiscard]] std::optional<turn> turnNow();
  // The write turn, for naming it in annotations: a call is numbered only while it is held.
  [[nodiscard]] const handOverLock& writeTurn() const QMCP_RETURN_CAPABILITY(wmu) { return wmu; }
  // Tells the analysis that this thread holds the turn through an object it kept
  // (turnNow's), which it cannot follow.
  void holdsTurn() const QMCP_ASSERT_CAPABILITY(wmu) {}

  // Work that needs the write turn where nothing may wait for it: queued behind the
  // tab's other such work and run in order, with the turn, by one worker thread at a
  // time, which waits for the turn and the socket. So a tab that stops reading holds
  // up one thread, whatever number of calls wait for it.
  using turnJob = std::function<void(turn&)>;
  // Fails, with nothing queued or run, when the queue had no worker and none could start.
  friend std::expected<void, error> inTurn(const std::shared_ptr<tabConn>& tab, turnJob job);
  // Whether work is queued or running: a frame that goes out now would overtake it.
  [[nodiscard]] bool hasQueued() const;

  // One frame in a turn of its own.
  [[nodiscard]] std::expected<void, error> send(std::uint8_t op, std::string_view payload) {
    turn mine(*this);
    return mine.send(op, std::span<const std::string_view>(&payload, 1));
  }

  // Takes a message piece by piece as it arrives, once readMessages has offered it one.
  // Destroyed without end() when the link ends first.
  class messageStream {
   public:
    virtual ~messageStream() = default;
    virtual void piece(std::string_view bytes) = 0;  // the message's next bytes, in order
    virtual void end() = 0;                          // the message is complete
  };
  // Asked once of each message that has reached streamAbove bytes while still arriving,
  // with those first bytes: a stream to take the whole message (those bytes first), or
  // null to have it kept and delivered whole.
  using streamOffer = std::function<std::unique_ptr<messageStream>(std::string_view first)>;
  static constexpr std::size_t streamAbove = 64 << 10;

  using deliverFunc = std::function<void(json::padded&& message)>;
  // Reads frames until the link ends: answers pings, echoes a close frame's status
  // code and hands each complete message to `deliver` on this thread, waiting for it
  // to return, unless `offer` gave a stream for it. Gives why it ended: "EOF" after a close frame or at the end of the
  // stream between frames, else the framing or read error. Runs on one thread only.
  // `idle`, when given, is called each time before the reader waits for more bytes.
  [[nodiscard]] error readMessages(const deliverFunc& deliver, const streamOffer& offer = {},
                                   const std::function<void()>& idle = {});

  // Sends a close frame with `payload`, unless one was sent already.
  [[nodiscard]] std::expected<void, error> sendClose(std::string_view payload);

  // Shuts the connection in both directions; the reader ends. Sends nothing.
  void close();
  // Ends the reader, at once and without waiting, even with bytes unread; the socket
  // is left as it is, since shutting its reading would make the kernel answer the
  // tab's next bytes with a reset once our side has ended.
  void stopReading();
  // On the reader's thread, after its last frame: ends our side, then reads and drops
  // what the tab still sends until it closes too or `deadline` passes, so that no
  // reset throws away the frames still on their way to it. The destructor closes.
  void closeGently(platform::clock::time_point deadline);

  // The hello info as raw JSON, empty until the tab says hello.
  [[nodiscard]] std::string info() const;
  void setInfo(std::string_view info);

 private:
  const platform::socketHandle sock;
  std::string early;
  const std::chrono::milliseconds writeLimit;
  const std::uint64_t messageLimit;
  // Held while one frame (or one batch of them) is written, nothing else. Not a mutex,
  // so that a turn begun on one thread can be finished on another. hub.mu is taken
  // inside it, to number a call as its frame starts, never the other way round.
  handOverLock wmu QMCP_ACQUIRED_BEFORE(hub::mu);
  std::atomic<bool> closeSent{false};
  platform::stopSignal stop;  // raised by stopReading

  const std::shared_ptr<platform::taskQueue> turns = std::make_shared<platform::taskQueue>(1);  // inTurn's work

  mutable std::mutex infoMu;  // guards helloInfo
  std::string helloInfo;
};

}  // namespace qmcp::link
