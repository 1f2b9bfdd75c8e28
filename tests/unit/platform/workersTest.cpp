#include "platform/workers.hpp"

#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/countdown.hpp"

namespace qmcp::platform {
namespace {

using test::countdown;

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
