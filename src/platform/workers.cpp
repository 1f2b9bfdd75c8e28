// platform/workers.cpp: a stack of parked threads, each waking on its own condition and
// leaving once it has waited the idle time in vain.
#include "platform/workers.hpp"

#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/systemError.hpp"
#include "platform/threadSafety.hpp"

namespace qmcp::platform {

namespace {

using clock = std::chrono::steady_clock;

// One parked thread: the task handed to it, and the condition it waits on.
struct seat {
  std::condition_variable_any handed;
  std::function<void()> task;
};

class pool {
 public:
  // Hands `task` to the thread parked last; false, `task` untouched, when none is.
  bool handToParked(std::function<void()>& task) QMCP_EXCLUDES(mu) {
    lockGuard hold(mu);
    if (parked.empty()) return false;
    seat* free = parked.back();
    parked.pop_back();
    free->task = std::move(task);
    // Under the lock: once it is let go the thread may run the task, park, leave and
    // take its seat with it before a later notify.
    free->handed.notify_one();
    return true;
  }

  // Starts a thread that runs `task` and then serves; the system's reason when none
  // can be started, `task` then not run.
  std::expected<void, error> startThread(std::function<void()> task) QMCP_EXCLUDES(mu) {
    {
      lockGuard hold(mu);
      ++live;  // before the thread runs, so that a count never misses it
    }
    const std::error_code failed = launch(task);
    if (!failed) return {};
    {
      lockGuard hold(mu);
      --live;
      gone.notify_all();
    }
    return std::unexpected(error{asReason(failed.message())});
  }

  std::chrono::milliseconds setIdleTime(std::chrono::milliseconds time) QMCP_EXCLUDES(mu) {
    lockGuard hold(mu);
    // Parked threads wake to measure their wait against the new time.
    for (seat* s : parked) s->handed.notify_one();
    return std::exchange(idle, time);
  }

  void failStarts(int count) QMCP_EXCLUDES(mu) {
    lockGuard hold(mu);
    failing = count;
  }

  std::size_t liveCount() QMCP_EXCLUDES(mu) {
    lockGuard hold(mu);
    return live;
  }

  bool awaitLive(std::size_t count, std::chrono::milliseconds limit) QMCP_EXCLUDES(mu) {
    uniqueLock hold(mu);
    return gone.wait_for(hold, limit, [&]() QMCP_REQUIRES(mu) { return live <= count; });
  }

 private:
  std::error_code launch(std::function<void()>& task) QMCP_EXCLUDES(mu) {
    if (takeFailure()) return std::make_error_code(std::errc::resource_unavailable_try_again);
    try {
      std::thread([this, task = std::move(task)]() mutable { serve(std::move(task)); }).detach();
      return {};
    } catch (const std::system_error& e) {
      return e.code();
    }
  }

  bool takeFailure() QMCP_EXCLUDES(mu) {
    lockGuard hold(mu);
    if (failing == 0) return false;
    --failing;
    return true;
  }

  // Runs `task`, then each task handed to it while parked, until none comes in time.
  void serve(std::function<void()> task) QMCP_EXCLUDES(mu) {
    seat mine;
    while (task) {
      task();
      task = nullptr;  // whatever the task held is let go before parking
      task = awaitTask(mine);
    }
  }

  // The next task handed to `mine`, parked; null when none came within the idle time,
  // the thread having left the pool. Leaving is decided and done under `mu`, the lock
  // under which handToParked takes a parked seat: a seat is either taken, and its
  // thread runs the task, or its thread is gone from `parked` before anyone looks.
  std::function<void()> awaitTask(seat& mine) QMCP_EXCLUDES(mu) {
    uniqueLock hold(mu);
    parked.push_back(&mine);
    const auto since = clock::now();
    while (!mine.task) {
      const auto until = since + idle;
      if (clock::now() >= until) {
        leaveLocked(mine);
        return nullptr;
      }
      mine.handed.wait_until(hold, until);
    }
    return std::exchange(mine.task, nullptr);
  }

  void leaveLocked(seat& mine) QMCP_REQUIRES(mu) {
    std::erase(parked, &mine);
    --live;
    gone.notify_all();
  }

  mutex mu;                                       // guards what follows but `gone`
  std::vector<seat*> parked QMCP_GUARDED_BY(mu);  // threads waiting for work, the latest last
  std::size_t live QMCP_GUARDED_BY(mu) = 0;       // threads started and not yet gone
  std::chrono::milliseconds idle QMCP_GUARDED_BY(mu) = std::chrono::seconds(5);
  int failing QMCP_GUARDED_BY(mu) = 0;  // new threads still to fail, for tests
  std::condition_variable_any gone;     // a thread left, or failed to start
};

// Never destroyed: parked threads wait on it until they leave or the process ends.
pool& workers() {
  static pool& p = *new pool;
  return p;
}

}  // namespace

std::expected<void, error> startTask(std::function<void()> task) {
  pool& p = workers();
  if (p.handToParked(task)) return {};
  return p.startThread(std::move(task));
}

std::chrono::milliseconds setWorkerIdleTime(std::chrono::milliseconds idle) { return workers().setIdleTime(idle); }

void failThreadStarts(int count) { workers().failStarts(count); }

std::size_t liveWorkers() { return workers().liveCount(); }

bool awaitLiveWorkers(std::size_t count, std::chrono::milliseconds limit) { return workers().awaitLive(count, limit); }

}  // namespace qmcp::platform
