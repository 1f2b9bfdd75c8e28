// platform/workers.hpp: the threads requests and unfinished sends run on. Every task
// starts at once: on a parked thread when one is free, else on a new one; there is no
// queue and no limit. A finished thread parks for the idle time (5 s) before it ends,
// which saves a new thread for each task of a burst and keeps threads from ending while
// the link is busy (under Wine, sends begun on short-lived threads were seen never to
// reach the tab); once the burst is over the threads end. A task that can have no
// thread is refused, never run on the caller's thread, which may hold what it needs.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include "error.hpp"

namespace qmcp::platform {

// How a call that could have no thread is answered, before the system's reason.
inline constexpr std::string_view noThreadText = "cannot start a thread for this call: ";

// Runs `task` on a thread of its own, at once. Threads are never joined: at the end of
// input the process leaves without waiting for them. Fails, with the system's reason
// and without running `task`, when no thread is parked and none can be started.
[[nodiscard]] std::expected<void, error> startTask(std::function<void()> task);

// For tests: how long a parked thread waits for a task before it ends, from now on
// and for the threads parked now; gives back the time before.
std::chrono::milliseconds setWorkerIdleTime(std::chrono::milliseconds idle);
// For tests: the next `count` new threads fail to start as when the system has none
// left (a parked thread still takes a task).
void failThreadStarts(int count);
// For tests: how many worker threads there are, running a task or parked.
[[nodiscard]] std::size_t liveWorkers();
// For tests: waits until at most `count` worker threads are left; false when that has
// not happened within `limit`.
[[nodiscard]] bool awaitLiveWorkers(std::size_t count, std::chrono::milliseconds limit);

}  // namespace qmcp::platform
