// support/workerIdle.hpp: worker threads that end soon after their last task, for the
// length of a test, so that it can await their end instead of waiting seconds.
#pragma once

#include <chrono>

#include "platform/workers.hpp"

namespace qmcp::test {

// Shortens the workers' idle time until its end, then gives back the time before.
class shortWorkerIdle {
 public:
  explicit shortWorkerIdle(std::chrono::milliseconds idle = std::chrono::milliseconds(2))
      : before(platform::setWorkerIdleTime(idle)) {}
  ~shortWorkerIdle() { platform::setWorkerIdleTime(before); }
  shortWorkerIdle(const shortWorkerIdle&) = delete;
  shortWorkerIdle& operator=(const shortWorkerIdle&) = delete;

  // Waits until every worker thread has ended, which any test may count on before it
  // makes a thread start fail; false after 10 s.
  [[nodiscard]] static bool allEnded() { return platform::awaitLiveWorkers(0, std::chrono::seconds(10)); }

 private:
  std::chrono::milliseconds before;
};

}  // namespace qmcp::test
