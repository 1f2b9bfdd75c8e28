// platform/workers.hpp: the threads requests and unfinished sends run on. Every task
// starts at once: on a parked thread when one is free, else on a new one; there is no
// queue and no limit. Parking finished threads saves the cost of a new thread for each
// task, and keeps threads from ending while the link is busy (under Wine, sends begun on
// short-lived threads were seen never to reach the tab).
#pragma once

#include <functional>

namespace qmcp::platform {

// Runs `task` on a thread of its own, at once. Threads are never joined: at the end
// of input the process leaves without waiting for them.
void startTask(std::function<void()> task);

}  // namespace qmcp::platform
