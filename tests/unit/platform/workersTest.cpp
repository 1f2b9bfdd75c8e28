// unit/platform/workersTest.cpp: every task starts at once, parked threads are reused
// and end once idle, and a task that can have no thread is refused, never lost or run
// twice.
#include "platform/workers.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/countdown.hpp"
#include "support/workerIdle.hpp"

namespace qmcp::platform {
namespace {

using namespace std::chrono_literals;
using test::countdown;
using test::shortWorkerIdle;

// Starts `tasks` tasks that each wait for all the others, and waits for them to end:
// with a queue or a limit on threads this hangs.
testing::AssertionResult runTasksThatAwaitOneAnother(int tasks) {
  countdown allRunning(tasks);
  countdown done(tasks);
  for (int i = 0; i < tasks; ++i) {
    auto started = startTask([&] {
      allRunning.arriveAndWait();
      done.arrive();
    });
    if (!started) return testing::AssertionFailure() << "task " << i << " refused: " << started.error().text;
  }
  done.wait();
  return testing::AssertionSuccess();
}

TEST(startTask, runsEveryTaskAtOnceEvenWhenAllOthersAreBusy) { EXPECT_TRUE(runTasksThatAwaitOneAnother(16)); }

TEST(startTask, reusesParkedThreads) {
  std::mutex mu;
  std::set<std::thread::id> seen;
  for (int round = 0; round < 50; ++round) {
    countdown finished(1);
    ASSERT_TRUE(startTask([&] {
      {
        std::lock_guard hold(mu);
        seen.insert(std::this_thread::get_id());
      }
      finished.arrive();
    }));
    finished.wait();
  }
  // One task at a time: a thread parks before the next task comes, except when the
  // next task arrives before it has parked.
  EXPECT_LT(seen.size(), 50u);
}

// How many times each of a number of tasks ran.
class tally {
 public:
  explicit tally(std::size_t tasks) : runs(tasks, 0) {}
  void ran(std::size_t task) {
    std::lock_guard hold(mu);
    ++runs[task];
    changed.notify_all();
  }
  // Waits until `task` has run; false after 10 s.
  bool await(std::size_t task) {
    std::unique_lock hold(mu);
    return changed.wait_for(hold, 10s, [&] { return runs[task] > 0; });
  }
  std::vector<int> all() {
    std::lock_guard hold(mu);
    return runs;
  }

 private:
  std::mutex mu;
  std::condition_variable changed;
  std::vector<int> runs;
};

TEST(startTask, idleThreadsEndAndALaterTaskStillRuns) {
  const shortWorkerIdle idle;
  ASSERT_TRUE(runTasksThatAwaitOneAnother(8));
  EXPECT_TRUE(shortWorkerIdle::allEnded()) << liveWorkers() << " threads still live";

  countdown later(1);
  ASSERT_TRUE(startTask([&] { later.arrive(); }));
  later.wait();
  EXPECT_TRUE(shortWorkerIdle::allEnded());
}

TEST(startTask, aTaskHandedToAThreadAboutToLeaveRunsExactlyOnce) {
  // With an idle time of a millisecond, tasks that come one after another from a few
  // threads keep arriving as parked threads give up waiting: each must run once, on
  // the thread that took it or on a new one, never on none and never on both.
  const shortWorkerIdle idle(1ms);
  constexpr std::size_t senders = 4;
  constexpr std::size_t each = 1000;
  tally runs(senders * each);
  std::vector<std::thread> sending;
  for (std::size_t s = 0; s < senders; ++s)
    sending.emplace_back([&runs, s] {
      // A task refused or lost shows as a run missing from the tally.
      for (std::size_t i = 0; i < each; ++i) {
        const std::size_t task = s * each + i;
        if (!startTask([&runs, task] { runs.ran(task); }) || !runs.await(task)) return;
      }
    });
  for (auto& t : sending) t.join();
  EXPECT_EQ(runs.all(), std::vector<int>(senders * each, 1));
  EXPECT_TRUE(shortWorkerIdle::allEnded());
}

TEST(startTask, aFailedStartGivesTheSystemsReasonAndRunsNothing) {
  const shortWorkerIdle idle;
  ASSERT_TRUE(shortWorkerIdle::allEnded());  // so that the task needs a new thread
  auto held = std::make_shared<int>(0);
  failThreadStarts(1);
  auto started = startTask([held] { ++*held; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, "resource temporarily unavailable");
  EXPECT_EQ(*held, 0);
  EXPECT_EQ(held.use_count(), 1) << "the refused task was not let go";
  EXPECT_EQ(liveWorkers(), 0u);

  countdown next(1);
  ASSERT_TRUE(startTask([&] { next.arrive(); })) << "only one start was to fail";
  next.wait();
}

}  // namespace
}  // namespace qmcp::platform
