// tests/unit/link/watcherTest.cpp: the thread that times out page calls, started and
// stopped at every moment of its wait.
#include "link/watcher.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "link/replySlot.hpp"

namespace qmcp::link {
namespace {

using namespace std::chrono_literals;

// Files a call that waits for an answer until `deadline`, as a page call does.
std::shared_ptr<replySlot> fileCall(hub& h, std::chrono::steady_clock::time_point deadline) {
  auto slot = std::make_shared<replySlot>();
  slot->command = "listLayers";
  slot->deadline = deadline;
  platform::lockGuard hold(h.mu);
  h.waiting.emplace(++h.nextCall, slot);
  wakeWatcherLocked(h);
  return slot;
}

std::string awaitAnswer(replySlot& slot) {
  std::unique_lock hold(slot.mu);
  if (!slot.filled.wait_for(hold, 10s, [&] { return slot.answer.has_value(); })) return "<no answer>";
  return *slot.answer ? "answered" : slot.answer->error().text;
}

// A stop that comes as the watcher begins to wait must still end it: each round stops
// it at a different moment of its start.
TEST(watcher, endsHoweverSoonItIsStopped) {
  for (int round = 0; round < 300; ++round) {
    hub h;
    ASSERT_TRUE(startWatcher(h));
    if (round % 2) fileCall(h, std::chrono::steady_clock::now() + 1h);  // stopped in its timed wait
    stopWatcher(h);
    EXPECT_FALSE(h.watcher.joinable());
  }
}

TEST(watcher, timesOutCallsAgainAfterARestart) {
  hub h;
  ASSERT_TRUE(startWatcher(h));
  stopWatcher(h);
  ASSERT_TRUE(startWatcher(h));
  auto slot = fileCall(h, std::chrono::steady_clock::now() + 10ms);
  EXPECT_EQ(awaitAnswer(*slot), "listLayers timed out");
  stopWatcher(h);
}

TEST(watcher, leavesCallsNotYetDueWhenStopped) {
  hub h;
  ASSERT_TRUE(startWatcher(h));
  auto slot = fileCall(h, std::chrono::steady_clock::now() + 1h);
  stopWatcher(h);
  std::lock_guard hold(slot->mu);
  EXPECT_FALSE(slot->answer.has_value());  // ended by whoever closes the link, not the watcher
}

}  // namespace
}  // namespace qmcp::link
