// link/handOverLock.hpp: a lock that one thread may take and another give back, which
// a mutex forbids: a tab's write turn, begun on the thread that starts a batch and
// finished on the one that sends it.
#pragma once

#include <condition_variable>

#include "platform/threadSafety.hpp"

namespace qmcp::link {

// std::binary_semaphore says the same, but libstdc++ 12's can sleep in acquire() while
// it is free (GCC bug 104928): a call would wait for a turn nobody holds.
class QMCP_CAPABILITY("write turn") handOverLock {
 public:
  void acquire() QMCP_ACQUIRE() {
    platform::uniqueLock hold(m);
    while (taken) freed.wait(hold);
    taken = true;
  }

  [[nodiscard]] bool try_acquire() QMCP_TRY_ACQUIRE(true) {
    platform::lockGuard hold(m);
    if (taken) return false;
    taken = true;
    return true;
  }

  void release() QMCP_RELEASE() {
    {
      platform::lockGuard hold(m);
      taken = false;
    }
    freed.notify_one();
  }

 private:
  platform::mutex m;
  std::condition_variable_any freed;
  bool taken QMCP_GUARDED_BY(m) = false;
};

}  // namespace qmcp::link
