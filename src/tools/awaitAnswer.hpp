// tools/awaitAnswer.hpp: a started tool's answer, waited for by a caller that may wait.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tools/localTools.hpp"

namespace qmcp::tools {

// Runs `start` with an answerFunc and waits for what it is given. The answer's place
// is shared with the answerFunc, which may still be returning once the wait is over.
template <class Start>
toolAnswer awaitAnswer(Start start) {
  struct place {
    std::mutex mu;
    std::condition_variable filled;
    std::optional<toolAnswer> answer;
  };
  auto kept = std::make_shared<place>();
  start([kept](toolAnswer got, link::answerBatch*) {
    {
      std::lock_guard hold(kept->mu);
      kept->answer = std::move(got);
    }
    kept->filled.notify_one();
  });
  std::unique_lock hold(kept->mu);
  kept->filled.wait(hold, [&] { return kept->answer.has_value(); });
  return std::move(*kept->answer);  // NOLINT(bugprone-unchecked-optional-access): the wait is for a value
}

// The same for a start that may join a batch of calls, which is sent before the wait.
template <class Start>
toolAnswer awaitAnswerOf(Start start) {
  return awaitAnswer([&](answerFunc answer) {
    link::callBatch calls;
    start(std::move(answer), calls);
  });
}

}  // namespace qmcp::tools
