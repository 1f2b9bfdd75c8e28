// platform/input.cpp: POSIX reads.
#include "platform/input.hpp"

#include <cerrno>

#include <unistd.h>

namespace qmcp::platform {

std::ptrdiff_t readSome(int fd, std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace qmcp::platform
