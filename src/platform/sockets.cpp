// platform/sockets.cpp: what sockets do the same way on every system, through the
// calls each system's half makes.
#include "platform/sockets.hpp"

#include <algorithm>

namespace qmcp::platform {

long long detail::millisLeft(clock::time_point deadline, long long longest) {
  const auto left = deadline - clock::now();
  if (left <= clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return std::min<long long>(ms, longest);
}

void closeGently(socketHandle s, clock::time_point deadline) {
  shutWrite(s);
  char drop[4096];
  while (receive(s, drop, deadline)) {
  }
}

}  // namespace qmcp::platform
