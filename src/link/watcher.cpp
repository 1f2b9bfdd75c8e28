// link/watcher.cpp: the call watcher's thread, and the hub's destructor, which stops it.
#include "link/watcher.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "link/replySlot.hpp"
#include "platform/systemError.hpp"
#include "platform/threadSafety.hpp"

namespace qmcp::link {

namespace {

// Ends the calls whose time is up, each with "<command> timed out". Calls are numbered
// as they start and all get the same limit, so the lowest number waiting is always
// the next to end: the watcher sleeps until then, or until a call comes when none waits.
// It is stopped by a flag under h.mu, not a std::stop_token: a wait on a stop token ends
// in a std::stop_callback, whose destructor waits on a std::binary_semaphore when the
// stop comes at that moment, and libstdc++ 12's can sleep for good (GCC bug 104928;
// under Wine, about once in a thousand stops).
void watchDeadlines(hub& h) {
  platform::uniqueLock hold(h.mu);
  while (!h.watcherStops) {
    std::vector<std::shared_ptr<replySlot>> late;
    const auto now = std::chrono::steady_clock::now();
    while (!h.waiting.empty() && h.waiting.begin()->second->deadline <= now) {
      late.push_back(std::move(h.waiting.begin()->second));
      h.waiting.erase(h.waiting.begin());
    }
    if (!late.empty()) {
      hold.unlock();
      for (const auto& slot : late) slot->put(std::unexpected(error{slot->command + " timed out"}));
      hold.lock();
      continue;
    }
    h.watcherIdle = h.waiting.empty();
    if (h.watcherIdle) {
      h.watcherWake.wait(hold, [&]() QMCP_REQUIRES(h.mu) { return h.watcherStops || !h.waiting.empty(); });
    } else {
      const auto next = h.waiting.begin()->second->deadline;
      h.watcherWake.wait_until(hold, next, [&]() QMCP_REQUIRES(h.mu) { return h.watcherStops; });
    }
  }
}

}  // namespace

std::expected<void, error> startWatcher(hub& h) {
  {
    platform::lockGuard hold(h.mu);
    h.watcherStops = false;
  }
  try {
    h.watcher = std::thread(watchDeadlines, std::ref(h));
  } catch (const std::system_error& e) {
    return std::unexpected(error{"cannot start the call watcher: " + platform::asReason(e.code().message())});
  }
  return {};
}

void stopWatcher(hub& h) {
  if (!h.watcher.joinable()) return;
  {
    platform::lockGuard hold(h.mu);
    h.watcherStops = true;
  }
  h.watcherWake.notify_all();
  h.watcher.join();
}

hub::~hub() { stopWatcher(*this); }

void wakeWatcherLocked(hub& h) {
  // A watcher with nothing to watch sleeps until a call comes; one that watches an
  // earlier call wakes at its deadline and finds this one then.
  if (h.watcherIdle) {
    h.watcherIdle = false;
    h.watcherWake.notify_one();
  }
}

}  // namespace qmcp::link
