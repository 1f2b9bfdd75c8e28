#include "platform/workers.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace qmcp::platform {
namespace {

// A count down that its waiter sees reach zero only once the thread that counted last
// has let go of it (it notifies under the lock), so the waiter may destroy it at once.
// std::latch gives no such promise: a task's count_down may still be waking waiters
// when the latch is gone, which loses the next latch's wake-up where waiting is not a
// futex (MinGW's libstdc++).
class countdown {
 public:
  explicit countdown(int n) : left(n) {}
  void arrive() {
    std::lock_guard hold(mu);
    if (--left == 0) reached.notify_all();
  }
  void wait() {
    std::unique_lock hold(mu);
    reached.wait(hold, [&] { return left == 0; });
  }
  void arriveAndWait() {
    std::unique_lock hold(mu);
    if (--left == 0) reached.notify_all();
    reached.wait(hold, [&] { return left == 0; });
  }

 private:
  std::mutex mu;  // guards left
  std::condition_variable reached;
  int left;
};

TEST(startTask, runsEveryTaskAtOnceEvenWhenAllOthersAreBusy) {
  // 16 tasks that each wait for all the others: with a queue or a limit this hangs.
  constexpr int tasks = 16;
  countdown allRunning(tasks);
  countdown done(tasks);
  for (int i = 0; i < tasks; ++i)
    startTask([&] {
      allRunning.arriveAndWait();
      done.arrive();
    });
  done.wait();
}

TEST(startTask, reusesParkedThreads) {
  std::mutex mu;
  std::set<std::thread::id> seen;
  for (int round = 0; round < 50; ++round) {
    countdown finished(1);
    startTask([&] {
      {
        std::lock_guard hold(mu);
        seen.insert(std::this_thread::get_id());
      }
      finished.arrive();
    });
    finished.wait();
  }
  // One task at a time: a thread parks before the next task comes, except when the
  // next task arrives before it has parked.
  EXPECT_LT(seen.size(), 50u);
}

}  // namespace
}  // namespace qmcp::platform
