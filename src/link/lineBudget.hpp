// link/lineBudget.hpp: how many lines of one kind the log takes a second. A peer can
// make the program refuse it as often as it likes; the log gets a few such lines a
// second and the count of the rest, not a line for each.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

namespace qmcp::link {

class lineBudget {
 public:
  using clock = std::chrono::steady_clock;

  explicit lineBudget(int perSecond) : most(perSecond) {}

  // Whether a line may be written at `now`; if not, it is counted as left out.
  [[nodiscard]] bool take(clock::time_point now) {
    if (now - windowStart >= std::chrono::seconds(1)) {
      windowStart = now;
      used = 0;
    }
    if (used < most) {
      ++used;
      return true;
    }
    ++leftOut;
    return false;
  }

  // The lines left out since this was last asked, and then none.
  [[nodiscard]] std::uint64_t takeLeftOut() { return std::exchange(leftOut, 0); }
  // When the lines of the current second may be written again.
  [[nodiscard]] clock::time_point windowEnd() const { return windowStart + std::chrono::seconds(1); }

 private:
  int most;
  int used = 0;
  clock::time_point windowStart{};
  std::uint64_t leftOut = 0;
};

}  // namespace qmcp::link
