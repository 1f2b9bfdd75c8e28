// platform/lanes.cpp: per lane, a queue of tasks and a count of the workers running it.
#include "platform/lanes.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/workers.hpp"

namespace qmcp::platform {

namespace {

struct queue {
  std::mutex mu;  // guards what follows
  std::deque<std::function<void()>> waiting;
  std::size_t running = 0;  // workers taking this lane's tasks
};

// Never destroyed: workers may still run them as the process ends.
queue& queueOf(lane which) {
  static queue* const queues = new queue[3];
  return queues[static_cast<int>(which)];
}

// Runs the lane's waiting tasks until none is left: a worker's task.
void work(lane which) {
  queue& q = queueOf(which);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard hold(q.mu);
      if (q.waiting.empty()) {
        --q.running;
        return;
      }
      task = std::move(q.waiting.front());
      q.waiting.pop_front();
    }
    task();  // whatever it held is let go before the next
  }
}

}  // namespace

std::size_t laneWidth(lane which) {
  const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  switch (which) {
    case lane::disk: return cores;
    case lane::network: return std::min<std::size_t>(4 * cores, 16);
    case lane::output: return 1;
  }
  return 1;
}

std::expected<void, error> queueTask(lane which, std::function<void()> task) {
  queue& q = queueOf(which);
  std::lock_guard hold(q.mu);
  q.waiting.push_back(std::move(task));
  if (q.running >= laneWidth(which)) return {};
  // Started under the lock, so that the task cannot be taken before it is counted.
  auto started = startTask([which] { work(which); });
  if (started) {
    ++q.running;
    return {};
  }
  if (q.running > 0) return {};  // no new thread, but the lane's workers take it in turn
  q.waiting.pop_back();
  return started;
}

}  // namespace qmcp::platform
