// platform/taskQueue.hpp: tasks run in the order they came, by at most a set number of
// workers at once, queued beyond them. The workers are the parked ones of workers.hpp,
// taken while the queue has tasks and given back once it is empty, so a burst of tasks
// costs no more threads than the queue's width.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>

#include "error.hpp"
#include "platform/threadSafety.hpp"

namespace qmcp::platform {

class taskQueue {
 public:
  explicit taskQueue(std::size_t atOnce) : width(atOnce) {}

  // Runs `task` on one of the queue's workers once the tasks before it have been taken.
  // Fails, without running or keeping `task`, when no worker runs the queue and no
  // thread can start. A worker keeps the queue until it finds it empty.
  friend std::expected<void, error> queueTask(const std::shared_ptr<taskQueue>& q, std::function<void()> task);
  // Whether a task waits or runs.
  [[nodiscard]] bool busy() const QMCP_EXCLUDES(mu);

 private:
  // Runs the waiting tasks until none is left: a worker's one task.
  static void work(const std::shared_ptr<taskQueue>& q) QMCP_EXCLUDES(q->mu);

  const std::size_t width;
  mutable mutex mu;  // a worker is started under it, so that it is counted before it takes a task
  std::deque<std::function<void()>> waiting QMCP_GUARDED_BY(mu);
  std::size_t running QMCP_GUARDED_BY(mu) = 0;  // workers taking this queue's tasks
};

[[nodiscard]] std::expected<void, error> queueTask(const std::shared_ptr<taskQueue>& q, std::function<void()> task);

}  // namespace qmcp::platform
