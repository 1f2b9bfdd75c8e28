#include "rpc/lineReader.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "platform/streams.hpp"
#include "support/pipes.hpp"

namespace qmcp::rpc {
namespace {

// Feeds `input` through a pipe in pieces of `chunk` bytes and collects the lines.
std::vector<std::string> linesOf(const std::string& input, std::size_t chunk) {
  const test::pipeEnds ends = test::makePipe();
  EXPECT_NE(ends.read, platform::invalidFile);
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size(); at += chunk)
      EXPECT_TRUE(platform::writeAll(ends.write, std::string_view(input).substr(at, chunk)));
    test::closeEnd(ends.write);
  });
  std::vector<std::string> lines;
  serveStdio(ends.read, [&](std::string_view line) { lines.emplace_back(line); });
  writer.join();
  test::closeEnd(ends.read);
  return lines;
}

TEST(serveStdio, splitsTrimsAndKeepsTheLastLineWithoutLineFeed) {
  const std::string input = "{\"a\":1}\r\n\n   \n\t{\"b\":2} \xE2\x80\xA8\n\xC2\x85\n{\"c\":3}";
  const std::vector<std::string> want{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"};
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(linesOf(input, chunk), want);
  }
}

TEST(serveStdio, keepsAByteOrderMarkForTheParserToRefuse) {
  EXPECT_EQ(linesOf("\xEF\xBB\xBF{}\n", 64), std::vector<std::string>{"\xEF\xBB\xBF{}"});
}

TEST(serveStdio, readsLinesLongerThanItsBuffer) {
  const std::string big(3 * (1 << 20) + 17, 'x');
  auto lines = linesOf("a\n" + big + "\nb", 1 << 16);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], big);
  EXPECT_EQ(lines[2], "b");
}

TEST(serveStdio, asksBeforeEachLineAndStopsAtOnceWhenTold) {
  // Answers the first `allowed` questions yes, then no.
  for (int allowed : {0, 2, 5}) {
    SCOPED_TRACE(allowed);
    const test::pipeEnds ends = test::makePipe();
    ASSERT_TRUE(platform::writeAll(ends.write, "a\n\n  \nb\nc\nd\ne"));
    test::closeEnd(ends.write);
    std::vector<std::string> lines;
    int asked = 0, idle = 0;
    serveStdio(
        ends.read, [&](std::string_view line) { lines.emplace_back(line); }, [&] { ++idle; },
        [&] { return ++asked <= allowed; });
    test::closeEnd(ends.read);
    const std::vector<std::string> all{"a", "b", "c", "d", "e"};
    EXPECT_EQ(lines, std::vector<std::string>(all.begin(), all.begin() + allowed));
    EXPECT_EQ(asked, std::min(allowed + 1, 5)) << "asked once for each line that was not white space";
    EXPECT_GE(idle, 1) << "what was held leaves before reading stops";
  }
}

}  // namespace
}  // namespace qmcp::rpc
