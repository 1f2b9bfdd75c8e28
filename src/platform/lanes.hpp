// platform/lanes.hpp: work that blocks on the disk or on the network (reading a
// document, fetching an address, saving an export) or on standard output (a large
// answer, laid out into it under its lock), run by a few worker threads of its lane
// and queued in order beyond them. A burst of such calls costs no more threads, and
// slow fetches never hold up the disk work of other calls.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>

#include "error.hpp"

namespace qmcp::platform {

enum class lane { disk, network, output };

// How many tasks of `which` run at once, from the machine's cores: disk work as many
// as there are cores (at least 2, at most 8), network work four times that (at most 16),
// since a fetch mostly waits; output one, since each holds standard output's lock.
[[nodiscard]] std::size_t laneWidth(lane which);

// Runs `task` on a worker thread of `which` as soon as one of its places is free.
// Fails, without running or keeping `task`, when it would be the only task of its lane
// and no thread can start.
[[nodiscard]] std::expected<void, error> queueTask(lane which, std::function<void()> task);

}  // namespace qmcp::platform
