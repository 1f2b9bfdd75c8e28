// tests/unit/platform/threadOwnedTest.cpp: each thread's own objects, made once and
// destroyed whole as the thread ends, while other threads allocate all around.
#include "platform/threadOwned.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/countdown.hpp"

namespace qmcp::platform {
namespace {

constexpr std::uint64_t intact = 0x5155494c4c4f4d45;

// Counts its own ends, and the ends that found its memory no longer its own.
struct witness {
  static inline std::atomic<int> ended{0}, foundChanged{0};
  ~witness() {
    ++ended;
    if (mark != intact || text != std::string(40, 'w')) ++foundChanged;
  }
  std::uint64_t mark = intact;
  std::string text = std::string(40, 'w');
};

TEST(ofThisThread, isMadeOncePerThread) {
  witness* mine = &ofThisThread<witness>();
  EXPECT_EQ(&ofThisThread<witness>(), mine);
  witness* theirs = nullptr;
  std::thread([&] { theirs = &ofThisThread<witness>(); }).join();
  EXPECT_NE(theirs, mine);
}

TEST(ofThisThread, isDestroyedWholeWhenItsThreadEnds) {
  // Threads end in waves while the others allocate: memory freed too early would be
  // handed out again before the object's end runs, and its end would see it changed.
  constexpr int waves = 20, threadsPerWave = 16;
  const int endedBefore = witness::ended;
  witness::foundChanged = 0;
  for (int wave = 0; wave < waves; ++wave) {
    test::countdown started(threadsPerWave);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadsPerWave; ++i)
      threads.emplace_back([&] {
        ofThisThread<witness>().mark = intact;
        started.arriveAndWait();
        std::vector<std::string> churn(64, std::string(40, 'c'));
      });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(witness::ended - endedBefore, waves * threadsPerWave);
  EXPECT_EQ(witness::foundChanged, 0);
}

}  // namespace
}  // namespace qmcp::platform
