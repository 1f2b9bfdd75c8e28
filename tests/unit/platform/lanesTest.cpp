// unit/platform/lanesTest.cpp: a lane runs at most its width of tasks at once and
// queues the rest, a busy lane holds up no other, and a task that can have no thread
// is refused only when no worker of its lane would take it.
#include "platform/lanes.hpp"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/workers.hpp"
#include "support/countdown.hpp"
#include "support/workerIdle.hpp"

namespace qmcp::platform {
namespace {

using namespace std::chrono_literals;
using test::countdown;
using test::shortWorkerIdle;

TEST(queueTask, runsALanesWidthAtOnceAndQueuesTheRestWithoutHoldingUpTheOtherLane) {
  const shortWorkerIdle idle;
  ASSERT_TRUE(shortWorkerIdle::allEnded());
  const std::size_t width = laneWidth(lane::network);
  countdown started(static_cast<int>(width));
  countdown gate(1);
  std::atomic<int> queuedRan = 0;
  constexpr int queued = 5;
  countdown allRan(static_cast<int>(width) + queued);
  for (std::size_t i = 0; i < width; ++i)
    ASSERT_TRUE(queueTask(lane::network, [&] {
      started.arrive();
      gate.wait();
      allRan.arrive();
    }));
  for (int i = 0; i < queued; ++i)
    ASSERT_TRUE(queueTask(lane::network, [&] {
      ++queuedRan;
      allRan.arrive();
    }));
  started.wait();
  EXPECT_EQ(liveWorkers(), width) << "one thread for each place of the lane, none for the queue";

  countdown diskRan(1);
  ASSERT_TRUE(queueTask(lane::disk, [&] { diskRan.arrive(); }));
  diskRan.wait();  // hangs if a full network lane held up the disk
  EXPECT_EQ(queuedRan, 0) << "a queued task ran while every place was taken";

  gate.arrive();
  allRan.wait();
  EXPECT_EQ(queuedRan, queued);
  EXPECT_TRUE(shortWorkerIdle::allEnded());
}

TEST(queueTask, isRefusedOnlyWhenNoWorkerOfItsLaneWouldTakeIt) {
  const shortWorkerIdle idle;
  ASSERT_TRUE(shortWorkerIdle::allEnded());
  bool ran = false;
  failThreadStarts(1);
  auto refused = queueTask(lane::disk, [&] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().text.empty());
  EXPECT_FALSE(ran);

  countdown gate(1);
  countdown bothRan(2);
  ASSERT_TRUE(queueTask(lane::disk, [&] {
    gate.wait();
    bothRan.arrive();
  }));
  failThreadStarts(1);
  EXPECT_TRUE(queueTask(lane::disk, [&] { bothRan.arrive(); })) << "the running worker takes it in turn";
  gate.arrive();
  bothRan.wait();
  EXPECT_TRUE(shortWorkerIdle::allEnded());
}

}  // namespace
}  // namespace qmcp::platform
