// platform/posix/sockets.cpp: reads and gathering writes on a connected socket, with
// deadlines, through poll and sendmsg; the stop signal is an eventfd (Linux only).
#include "platform/sockets.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/systemError.hpp"

namespace qmcp::platform {

namespace {

error socketError(int err) { return error{reasonText(err)}; }

// The system's form of a part to write; iovec takes a char* for what it only reads.
iovec partOf(std::string_view part) {
  return {const_cast<char*>(part.data()), part.size()};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

// The milliseconds poll waits for until `deadline`.
int millisLeft(clock::time_point deadline) { return static_cast<int>(detail::millisLeft(deadline, 1 << 30)); }

}  // namespace

stopSignal::stopSignal() : handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

stopSignal::~stopSignal() {
  if (handle >= 0) (void)::close(handle);
}

bool stopSignal::valid() const { return handle >= 0; }

void stopSignal::raise() {
  const std::uint64_t one = 1;
  if (handle >= 0) (void)::write(handle, &one, sizeof one);  // the counter stays above zero: readable for good
}

std::expected<std::size_t, error> receive(socketHandle s, std::span<char> into,
                                          std::optional<clock::time_point> deadline, const stopSignal* stop) {
  const int stopFd = stop ? stop->handle : -1;
  const bool polled = deadline || stopFd >= 0;  // else one blocking recv waits
  for (;;) {
    if (polled) {
      // A negative descriptor is skipped by poll.
      pollfd p[2] = {{.fd = s, .events = POLLIN}, {.fd = stopFd, .events = POLLIN}};
      const int ready = ::poll(p, 2, deadline ? millisLeft(*deadline) : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::unexpected(socketError(errno));
      if (ready == 0) return std::unexpected(error{std::string(timedOutText)});
      // Before the socket: a peer that never stops sending must not keep a reader going.
      if (p[1].revents != 0) return std::unexpected(error{std::string(endOfStreamText)});
    }
    const ssize_t n = ::recv(s, into.data(), into.size(), polled ? MSG_DONTWAIT : 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return std::unexpected(error{std::string(endOfStreamText)});
    if (errno == EINTR || (polled && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
    return std::unexpected(socketError(errno));
  }
}

std::expected<void, error> sendAll(socketHandle s, std::span<const std::string_view> parts,
                                   clock::time_point deadline) {
  // A frame is a few parts; only a long gathering needs the heap.
  iovec few[8];
  std::vector<iovec> many;
  std::span<iovec> iov;
  std::size_t count = 0;
  if (parts.size() <= std::size(few)) {
    for (auto part : parts)
      if (!part.empty()) few[count++] = partOf(part);
    iov = std::span(few, count);
  } else {
    for (auto part : parts)
      if (!part.empty()) many.push_back(partOf(part));
    iov = many;
  }
  std::size_t first = 0;  // the first part not yet written entirely
  bool waits = false;     // a first try without waiting went by
  while (first < iov.size()) {
    // Most writes fit the socket at once: the first try does not wait, and costs no
    // time-out to set. After it the socket's own send time-out bounds each call by
    // what is left of the deadline, so one call can move hundreds of MiB.
    if (waits) {
      const auto left = deadline - clock::now();
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (micros <= 0) return std::unexpected(error{std::string(timedOutText)});
      timeval tv{.tv_sec = static_cast<time_t>(micros / 1'000'000),
                 .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
      (void)::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }

    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    msg.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
    const ssize_t n = ::sendmsg(s, &msg, MSG_NOSIGNAL | (waits ? 0 : MSG_DONTWAIT));
    const bool firstTry = !waits;
    waits = true;
    if (n < 0) {
      if (errno == EINTR || (firstTry && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(error{std::string(timedOutText)});
      return std::unexpected(socketError(errno));
    }
    auto sent = static_cast<std::size_t>(n);
    while (first < iov.size() && sent >= iov[first].iov_len) sent -= iov[first++].iov_len;
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + sent;
      iov[first].iov_len -= sent;
    }
  }
  return {};
}

void prepareListener(socketHandle s) {
  const int on = 1;
  (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

std::expected<std::size_t, error> sendNow(socketHandle s, std::span<const std::string_view> parts) {
  iovec iov[IOV_MAX > 64 ? 64 : IOV_MAX];
  std::size_t count = 0;
  for (auto part : parts) {
    if (part.empty()) continue;
    if (count == std::size(iov)) break;  // the rest is for the caller's next write
    iov[count++] = partOf(part);
  }
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  for (;;) {
    const ssize_t n = ::sendmsg(s, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return std::unexpected(socketError(errno));
  }
}

std::expected<socketHandle, error> duplicateSocket(socketHandle s) {
  const int copy = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(socketError(errno));
  return copy;
}

void closeSocket(socketHandle s) { (void)::close(s); }

void shutWrite(socketHandle s) { (void)::shutdown(s, SHUT_WR); }

void shutRead(socketHandle s) { (void)::shutdown(s, SHUT_RD); }

void shutBoth(socketHandle s) { (void)::shutdown(s, SHUT_RDWR); }

}  // namespace qmcp::platform
