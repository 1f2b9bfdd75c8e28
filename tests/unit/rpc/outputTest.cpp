// unit/rpc/outputTest.cpp: lines the stream cannot take wait in the output's queue and
// leave whole, once and in order; a reader waiting for room goes on when they drain and
// stops when its own input hangs up.
#include "rpc/output.hpp"

#include <array>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/pipes.hpp"

namespace qmcp::rpc {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t bound = 64 << 10;

// Line `n`: alternately short enough to go out at once and too long to, so a short
// one written at once would overtake the queue.
std::string lineNumber(int n) {
  std::string line = std::to_string(n) + ":";
  line.append(n % 2 ? 100 : 5000, static_cast<char>('a' + n % 26));
  return line + "\n";
}

// Reads from `from` until `lines` whole lines came, and checks they are lines 0 to
// lines - 1 in that order.
void expectLines(platform::fileHandle from, int lines) {
  std::string got;
  int seen = 0;
  std::array<char, 64 << 10> buf{};
  while (seen < lines) {
    const auto n = test::readWithin(from, buf, 10s);
    ASSERT_GT(n, 0) << "after " << seen << " lines";
    got.append(buf.data(), static_cast<std::size_t>(n));
    for (std::size_t end; (end = got.find('\n')) != std::string::npos; ++seen) {
      ASSERT_EQ(got.substr(0, end + 1), lineNumber(seen));
      got.erase(0, end + 1);
    }
  }
  EXPECT_EQ(got, "");
}

struct streams {
  streams() : stdOut(test::makePipe()), stdIn(test::makePipe()) {}
  ~streams() {
    for (auto end : {stdOut.read, stdOut.write, stdIn.read, stdIn.write}) test::closeEnd(end);
  }
  streams(const streams&) = delete;
  streams& operator=(const streams&) = delete;
  test::pipeEnds stdOut, stdIn;
};

// More than the pipe and the bound hold together.
constexpr int manyLines = 600;

TEST(output, queuesWhatTheStreamCannotTakeAndWritesEachLineOnceInOrder) {
  streams s;
  ASSERT_NE(s.stdOut.read, platform::invalidFile);
  {
    output out(s.stdOut.write, bound);
    // Nobody reads yet: none of these may wait.
    for (int n = 0; n < manyLines; ++n) out.writeSoon(lineNumber(n));
    EXPECT_TRUE(out.backedUp());
    expectLines(s.stdOut.read, manyLines);
    EXPECT_FALSE(out.backedUp());
  }
}

TEST(output, heldLinesReachTheQueueWithoutWaitingForTheirFlush) {
  streams s;
  output out(s.stdOut.write, bound);
  output::batch held(out);
  for (int n = 0; n < manyLines; ++n) held.add(lineNumber(n));
  EXPECT_TRUE(out.backedUp());
  held.flush();
  expectLines(s.stdOut.read, manyLines);
}

TEST(output, aReaderWaitingForRoomGoesOnWhenTheQueueDrainsAndStopsWhenItsInputHangsUp) {
  struct row {
    std::string_view what;
    bool hangUp;       // the input's writer goes away, with bytes still unread
    bool wantGoingOn;  // what waitForRoom gives
  };
  const row rows[] = {
      {"the assistant reads its answers", false, true},
      {"the assistant ends its input", true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    streams s;
    output out(s.stdOut.write, bound);
    for (int n = 0; n < manyLines; ++n) out.writeSoon(lineNumber(n));
    ASSERT_TRUE(out.backedUp());
    ASSERT_TRUE(platform::writeAll(s.stdIn.write, "{\"id\":1,\"method\":\"ping\"}\n"));
    auto waited = std::async(std::launch::async, [&] { return out.waitForRoom(s.stdIn.read); });
    if (r.hangUp) {
      test::closeEnd(std::exchange(s.stdIn.write, platform::invalidFile));
      EXPECT_EQ(waited.get(), r.wantGoingOn);
      expectLines(s.stdOut.read, manyLines);
    } else {
      expectLines(s.stdOut.read, manyLines);
      EXPECT_EQ(waited.get(), r.wantGoingOn);
    }
  }
}

TEST(output, aReaderWithRoomGoesOnAtOnce) {
  streams s;
  output out(s.stdOut.write, bound);
  out.writeSoon(lineNumber(0));
  EXPECT_FALSE(out.backedUp());
  EXPECT_TRUE(out.waitForRoom(s.stdIn.read));
  expectLines(s.stdOut.read, 1);
}

}  // namespace
}  // namespace qmcp::rpc
