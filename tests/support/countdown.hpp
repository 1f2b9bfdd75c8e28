// support/countdown.hpp: a count down for tests' threads, built on a mutex and a
// condition. std::latch and std::barrier are not used: MinGW-w64's libstdc++ 12 waits
// on them without a futex, and there a wait may sleep on although the count reached
// zero (a latch counted down by two threads, waited on a second time, is enough).
#pragma once

#include <condition_variable>
#include <mutex>

namespace qmcp::test {

// The waiter sees zero only once the thread that counted last has let go of it (it
// notifies under the lock), so the waiter may destroy it at once.
class countdown {
 public:
  explicit countdown(int n) : left(n) {}
  void arrive() {
    std::lock_guard hold(mu);
    if (--left == 0) reached.notify_all();
  }
  void wait() {
    std::unique_lock hold(mu);
    reached.wait(hold, [&] { return left <= 0; });
  }
  void arriveAndWait() {
    std::unique_lock hold(mu);
    if (--left == 0) reached.notify_all();
    reached.wait(hold, [&] { return left <= 0; });
  }

 private:
  std::mutex mu;  // guards left
  std::condition_variable reached;
  int left;
};

}  // namespace qmcp::test
