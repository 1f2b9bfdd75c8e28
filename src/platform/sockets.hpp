// platform/sockets.hpp: reading and writing a connected socket with deadlines, the
// few socket calls the link makes itself, because Asio's synchronous operations have
// no time limits and would raise SIGPIPE on a closed peer. Also the stop signal that
// ends a reader waiting on a socket without touching the socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "error.hpp"
#include "platform/handle.hpp"

namespace qmcp::platform {

using clock = std::chrono::steady_clock;

// Texts of the ways a read or write can end besides a system error.
inline constexpr std::string_view endOfStreamText = "EOF";
inline constexpr std::string_view cutShortText = "unexpected EOF";
inline constexpr std::string_view timedOutText = "i/o timeout";

// Raised once, it ends every receive() given it, at once and for good, even with bytes
// waiting on the socket. Raising never blocks.
class stopSignal {
 public:
  stopSignal();  // without a system object to spare it is not valid(), and raise() does nothing
  stopSignal(const stopSignal&) = delete;
  stopSignal& operator=(const stopSignal&) = delete;
  ~stopSignal();

  [[nodiscard]] bool valid() const;
  void raise();

 private:
  friend std::expected<std::size_t, error> receive(socketHandle, std::span<char>, std::optional<clock::time_point>,
                                                   const stopSignal*);
  socketHandle handle;
};

// Reads what is there, at least one byte, into `into`; waits until `deadline` when one
// is given, else for as long as it takes. The end of the stream is the error "EOF";
// running out of time is "i/o timeout"; a raised `stop` ends it as the end of the stream.
[[nodiscard]] std::expected<std::size_t, error> receive(socketHandle s, std::span<char> into,
                                                        std::optional<clock::time_point> deadline,
                                                        const stopSignal* stop = nullptr);

// Writes every byte of `parts`, in order, with as few gathering writes as the socket
// allows, never raising SIGPIPE; gives up with "i/o timeout" at `deadline`.
[[nodiscard]] std::expected<void, error> sendAll(socketHandle s, std::span<const std::string_view> parts,
                                                 clock::time_point deadline);

// Readies a socket that is about to listen: on POSIX a port left in TIME_WAIT by the
// last run may be bound again at once; on Windows no other socket may bind the port
// while this one holds it (SO_EXCLUSIVEADDRUSE), which Windows' SO_REUSEADDR would let
// another program do. Failures are ignored: the bind that follows says what matters.
void prepareListener(socketHandle s);

// One gathering write that never waits: how many bytes of `parts` the socket took at
// once, 0 when it had no room, or the error.
[[nodiscard]] std::expected<std::size_t, error> sendNow(socketHandle s, std::span<const std::string_view> parts);

// A second handle on the same connection, one that no event loop has seen: Windows
// ties a socket to the completion port of the loop that accepted it, and Wine cannot
// untie it. Each handle is closed on its own; the connection lives while one is open.
[[nodiscard]] std::expected<socketHandle, error> duplicateSocket(socketHandle s);

// Closes the handle.
void closeSocket(socketHandle s);

// Ends the sending direction: the peer reads the end of the stream.
void shutWrite(socketHandle s);
// Ends the receiving direction: a blocked read returns the end of the stream.
void shutRead(socketHandle s);
// Shuts both directions: a blocked read or write on another thread returns. The
// socket stays open, so it cannot be reused while others still hold it.
void shutBoth(socketHandle s);

// After a last answer or a close frame: ends our side, then reads and drops what the
// peer still sends until it closes too or `deadline` passes. Closing a socket with
// unread bytes, or receiving bytes after shutting its reading, makes the system reset
// the connection, and a reset throws away what is still queued to send: the answer
// or the close frame would be lost. The caller closes the socket afterwards.
void closeGently(socketHandle s, clock::time_point deadline);

// What each system's half of sockets.cpp takes from the portable part.
namespace detail {
// Milliseconds left until `deadline`, rounded up so a wait never ends early; 0 when
// past, and at most `longest`, the longest finite wait the system's call takes.
[[nodiscard]] long long millisLeft(clock::time_point deadline, long long longest);
}  // namespace detail

}  // namespace qmcp::platform
