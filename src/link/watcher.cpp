// link/watcher.cpp: the call watcher's thread, and the hub's destructor, which stops it.
#include "link/watcher.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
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
void watchDeadlines(std::stop_token stop, hub& h) {
  platform::uniqueLock hold(h.mu);
  while (!stop.stop_requested()) {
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
      h.watcherWake.wait(hold, stop, [&]() QMCP_REQUIRES(h.mu) { return !h.waiting.empty(); });
    } else {
      const auto next = h.waiting.begin()->second->deadline;
      h.watcherWake.wait_until(hold, stop, next, [] { return false; });
    }
  }
}

}  // namespace

std::expected<void, error> startWatcher(hub& h) {
  try {
    h.watcher = std::jthread(watchDeadlines, std::ref(h));
  } catch (const std::system_error& e) {
    return std::unexpected(error{"cannot start the call watcher: " + platform::asReason(e.code().message())});
  }
  return {};
}

void stopWatcher(hub& h) {
  if (!h.watcher.joinable()) return;
  h.watcher.request_stop();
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
