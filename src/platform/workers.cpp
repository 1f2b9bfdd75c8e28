// platform/workers.cpp: a stack of parked threads, each waking on its own condition.
#include "platform/workers.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qmcp::platform {

namespace {

// One parked thread: the task handed to it, and the condition it waits on.
struct seat {
  std::condition_variable handed;
  std::function<void()> task;
};

struct pool {
  std::mutex mu;              // guards parked and every parked seat's task
  std::vector<seat*> parked;  // threads waiting for work, the latest last

  // Runs `task`, then waits parked for the next one, for the life of the process.
  void serve(std::function<void()> task) {
    seat mine;
    for (;;) {
      task();
      task = nullptr;  // whatever the task held is let go before parking
      std::unique_lock hold(mu);
      parked.push_back(&mine);
      mine.handed.wait(hold, [&] { return static_cast<bool>(mine.task); });
      task = std::move(mine.task);
      mine.task = nullptr;
    }
  }
};

// Never destroyed: parked threads wait on it until the process ends.
pool& workers() {
  static pool& p = *new pool;
  return p;
}

}  // namespace

void startTask(std::function<void()> task) {
  pool& p = workers();
  seat* free = nullptr;
  {
    std::lock_guard hold(p.mu);
    if (!p.parked.empty()) {
      free = p.parked.back();
      p.parked.pop_back();
      free->task = std::move(task);
    }
  }
  if (free) {
    free->handed.notify_one();
    return;
  }
  // Held apart from the thread's closure so that it survives a failed start. `task` was
  // moved above only when a parked thread took it, and then this was not reached.
  auto held = std::make_shared<std::function<void()>>(std::move(task));  // NOLINT(bugprone-use-after-move)
  try {
    std::thread([&p, held] { p.serve(std::move(*held)); }).detach();
  } catch (const std::system_error&) {
    (*held)();  // no thread to be had: answer on this one rather than not at all
  }
}

}  // namespace qmcp::platform
