// platform/posix/streams.cpp: standard streams as descriptors 0, 1 and 2.
#include "platform/streams.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qmcp::platform {

standardStreams standardHandles() { return {.in = 0, .out = 1, .err = 2}; }

std::ptrdiff_t readSome(fileHandle in, std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool writeAll(fileHandle out, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(out, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

streamKind kindOf(fileHandle out) {
  struct stat st {};
  if (::fstat(out, &st) != 0) return streamKind::other;
  if (S_ISREG(st.st_mode)) return streamKind::file;
  if (S_ISFIFO(st.st_mode)) return streamKind::pipe;
  return streamKind::other;
}

namespace {

// Whether the kernel takes RWF_NOWAIT for pipes (Linux 5.8 and later); learnt on first use.
std::atomic<int> nowaitPipes{-1};

}  // namespace

bool writeNow(fileHandle out, streamKind kind, std::string_view data) {
  if (kind == streamKind::file) {
    (void)writeAll(out, data);
    return true;
  }
  // A write of at most PIPE_BUF bytes goes into a pipe whole or not at all.
  static_assert(wholeWrite == PIPE_BUF);
  if (kind != streamKind::pipe || data.size() > PIPE_BUF) return false;
  if (nowaitPipes.load(std::memory_order_relaxed) != 0) {
    // iovec takes a char* for what it only reads.
    iovec v{const_cast<char*>(data.data()), data.size()};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    for (;;) {
      const ssize_t n = ::pwritev2(out, &v, 1, -1, RWF_NOWAIT);  // Linux only
      if (n >= 0) return true;
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return false;
      if (errno != EOPNOTSUPP) return true;  // failed for good: nothing is waited for
      nowaitPipes.store(0, std::memory_order_relaxed);
      break;
    }
  }
  // Without it: a pipe that polls writable has a free page, which takes such a write.
  pollfd p{.fd = out, .events = POLLOUT};
  while (::poll(&p, 1, 0) < 0)
    if (errno != EINTR) return true;
  if (!(p.revents & POLLOUT)) return false;
  (void)writeAll(out, data);
  return true;
}

bool isTerminal(fileHandle in) {
  // A character device test alone would take /dev/null for a console.
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return ::isatty(in) == 1;
}

void widenPipe(fileHandle pipe) {
  struct stat st {};
  if (::fstat(pipe, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  (void)::fcntl(pipe, F_SETPIPE_SZ, 1 << 20);  // Linux only
}

void ignoreBrokenPipes() { (void)std::signal(SIGPIPE, SIG_IGN); }

waker::waker() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // waits then end by their limit
  readEnd = ends[0];
  writeEnd = ends[1];
}

waker::~waker() {
  if (readEnd != invalidFile) ::close(readEnd);
  if (writeEnd != invalidFile) ::close(writeEnd);
}

void waker::raise() {
  // A full pipe is already raised enough.
  if (writeEnd != invalidFile) (void)!::write(writeEnd, "", 1);
}

waited waitForHangUp(fileHandle in, waker& wake, std::chrono::milliseconds limit) {
  // Asking for no input events leaves only the hang-up of a pipe (POLLHUP, reported
  // even while unread bytes are left) and a socket's peer that stopped sending
  // (POLLRDHUP, Linux only); a file reports neither.
  pollfd p[2] = {{.fd = in, .events = POLLRDHUP}, {.fd = wake.readEnd, .events = POLLIN}};
  const nfds_t count = wake.readEnd == invalidFile ? 1 : 2;
  int n = 0;
  do n = ::poll(p, count, static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), INT_MAX)));
  while (n < 0 && errno == EINTR);
  if (n <= 0) return waited::timedOut;
  if (p[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) return waited::hungUp;
  char drained[64];
  while (::read(wake.readEnd, drained, sizeof drained) > 0) {
  }
  return waited::raised;
}

}  // namespace qmcp::platform
