// platform/lanes.cpp: a task queue per lane, as wide as the lane.
#include "platform/lanes.hpp"

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/taskQueue.hpp"

namespace qmcp::platform {

namespace {

// Never destroyed: workers may still run them as the process ends.
const std::shared_ptr<taskQueue>& queueOf(lane which) {
  static auto* const queues = new std::shared_ptr<taskQueue>[3] {
    std::make_shared<taskQueue>(laneWidth(lane::disk)), std::make_shared<taskQueue>(laneWidth(lane::network)),
        std::make_shared<taskQueue>(laneWidth(lane::output)),
  };
  return queues[static_cast<int>(which)];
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
  return queueTask(queueOf(which), std::move(task));
}

}  // namespace qmcp::platform
