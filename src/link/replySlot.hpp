// link/replySlot.hpp: where one numbered page call's answer goes, shared by the calls
// that file it in hub.waiting and the threads that end it: the tab's reader, a newer
// tab taking over, the watcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error.hpp"
#include "link/pageCalls.hpp"
#include "link/replyStream.hpp"

namespace qmcp::link {

// One call's answer: handed to `then` by whoever puts it, or kept for the thread that
// waits. Only the party that took the call's entry out of hub.waiting under
// hub.mu ever puts into it, so it is put once and a put never blocks.
struct replySlot {
  std::string command;
  std::chrono::steady_clock::time_point deadline;  // fixed before the call is waiting
  replyFunc then;                                  // empty when a thread waits
  std::shared_ptr<replyStream> stream;             // takes a large reply's result as it comes

  std::mutex mu;  // guards `answer`; never held with any other lock
  std::condition_variable filled;
  std::optional<std::expected<reply, error>> answer;

  // `held`: where the thread that puts it holds its answers, or null.
  void put(std::expected<reply, error> a, answerBatch* held = nullptr) {
    if (then) return then(std::move(a), held);
    {
      std::lock_guard hold(mu);
      answer = std::move(a);
    }
    filled.notify_one();
  }
};

}  // namespace qmcp::link
