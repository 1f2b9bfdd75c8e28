// platform/taskQueue.cpp: a queue's tasks and the count of the workers running them.
#include "platform/taskQueue.hpp"

#include "platform/workers.hpp"

namespace qmcp::platform {

void taskQueue::work(const std::shared_ptr<taskQueue>& q) {
  for (;;) {
    std::function<void()> task;
    {
      lockGuard hold(q->mu);
      if (q->waiting.empty()) {
        --q->running;
        return;
      }
      task = std::move(q->waiting.front());
      q->waiting.pop_front();
    }
    task();  // whatever it held is let go before the next
  }
}

std::expected<void, error> queueTask(const std::shared_ptr<taskQueue>& q, std::function<void()> task) {
  lockGuard hold(q->mu);
  q->waiting.push_back(std::move(task));
  if (q->running >= q->width) return {};
  auto started = startTask([q] { taskQueue::work(q); });
  if (started) {
    ++q->running;
    return {};
  }
  if (q->running > 0) return {};  // no new thread, but the running workers take it in turn
  q->waiting.pop_back();
  return started;
}

bool taskQueue::busy() const {
  lockGuard hold(mu);
  return running > 0;
}

}  // namespace qmcp::platform
