// platform/console.cpp: POSIX terminals, whole writes and SIGPIPE.
#include "platform/console.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmcp::platform {

bool isTerminal(int fd) {
  // A character device test alone would take /dev/null for a console.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return ::isatty(fd) == 1;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void widenPipe(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

}  // namespace qmcp::platform
