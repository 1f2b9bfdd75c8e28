// A tab taken over by a newer one while frames are still on their way to it, or while
// it still sends: it must read every frame sent to it, the close frame with status
// 1000 last, then the end of the stream, never a reset; and a tab that never goes
// must hold up neither the newer tab nor the end of the link.
#include <future>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "link/frames.hpp"
#include "platform/sockets.hpp"
#include "unit/link/linkFixture.hpp"

namespace qmcp::link {
namespace {

using namespace std::chrono_literals;

const std::string closeFrame1000("\x88\x02\x03\xe8", 4);

// A tab on a plain socket, so the test sees exactly how its stream ends: the end of
// the stream, or an error such as a reset. Reads wait at most 10 s, a safety net.
class plainTab {
 public:
  explicit plainTab(std::uint16_t port) : sock(io) {
    boost::system::error_code ec;
    sock.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  plainTab(const plainTab&) = delete;
  plainTab& operator=(const plainTab&) = delete;

  // Links with the token and says hello; true when answered 101.
  bool link(std::string_view token, std::string_view info) {
    send(test::requestText({.target = "/link?t=" + std::string(token)}));
    std::size_t end;
    while ((end = got.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return false;
    const bool switched = got.starts_with("HTTP/1.1 101 ");
    got.erase(0, end + 4);
    send(test::clientFrame(opcode::text, R"({"type":"hello","info":)" + std::string(info) + "}"));
    return switched;
  }

  // Sends all of `bytes`; false once the program has gone (the test sees it on its next read).
  bool send(std::string_view bytes) {
    return platform::sendAll(sock.native_handle(), std::span(&bytes, 1), platform::clock::now() + 10s).has_value();
  }

  // Reads at least `n` bytes in all, unless the stream ends first.
  void readAtLeast(std::size_t n) {
    while (got.size() < n && fill()) {
    }
  }

  // Everything until the stream ends, and how it ended: "EOF" or the error's text.
  std::pair<std::string, std::string> readToEnd() {
    while (fill()) {
    }
    return {std::exchange(got, {}), ended};
  }

  // True once the program resets the connection, which it does to bytes that arrive
  // after it has closed its socket: sends one byte at a time until a send or a read
  // fails with an error, and gives up after 10 s.
  bool resetOnceClosed() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!send("x")) return true;
      char ignored[16];
      auto n = platform::receive(sock.native_handle(), ignored, platform::clock::now() + 10ms);
      if (!n && n.error().text != platform::timedOutText && n.error().text != platform::endOfStreamText) return true;
    }
    return false;
  }

 private:
  bool fill() {
    char chunk[64 << 10];
    auto n = platform::receive(sock.native_handle(), chunk, platform::clock::now() + 10s);
    if (!n) {
      ended = n.error().text;
      return false;
    }
    got.append(chunk, *n);
    return true;
  }

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock;
  std::string got;  // read and not yet taken
  std::string ended;
};

class takeOverFault : public linkFixture {};

// The older tab has not read the frame of a large call yet, so that frame waits in the
// program's send queue with the close frame behind it, and the tab sends a late reply
// the program never reads. A reset would throw that queue away.
TEST_F(takeOverFault, olderTabReadsEveryFrameThenTheEndOfTheStream) {
  const std::string hugeArgs = "\"" + std::string(1 << 20, 'a') + "\"";
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string olderInfo = R"({"older":)" + std::to_string(round) + "}";
    plainTab older(port());
    ASSERT_TRUE(older.link(token, olderInfo));
    ASSERT_TRUE(log.await("tab connected " + olderInfo));
    auto call = callAsync("openDocument", hugeArgs);
    older.readAtLeast(1);  // the call is bound to the older tab

    auto newer = linkedTab(R"({"newer":)" + std::to_string(round) + "}");
    older.send(test::clientFrame(opcode::text, test::okReply(0, "\"late\"")));  // a late reply
    EXPECT_EQ(outcome(call.get()), "error: another tab took over the link");

    auto [stream, end] = older.readToEnd();
    EXPECT_GT(stream.size(), hugeArgs.size()) << "the call's frame was cut short";
    EXPECT_TRUE(stream.ends_with(closeFrame1000)) << "the close frame 1000 did not come last";
    EXPECT_EQ(end, "EOF");
  }
}

TEST_F(takeOverFault, olderTabThatNeverGoesHoldsUpNeitherNewerTabNorTheEnd) {
  // It neither reads nor closes: the program waits for it to close for up to
  // limits.head (10 s here), on the older tab's own thread.
  plainTab older(port());
  ASSERT_TRUE(older.link(token, R"({"tab":"older"})"));
  ASSERT_TRUE(log.await(R"(tab connected {"tab":"older"})"));

  auto newer = linkedTab(R"({"tab":"newer"})");
  newer->serve([](const test::pageCall& c) { return test::okReply(c.id, "[]"); });
  EXPECT_EQ(outcome(callPage(h, "listLayers", "{}")), "[]");
  // Its close frame goes out on its own thread once it stops reading; the end of the
  // link shuts every socket at once and would cut it off if it came first.
  older.readAtLeast(closeFrame1000.size());

  auto closed = std::async(std::launch::async, [this] { closeAndWait(h); });
  EXPECT_EQ(closed.wait_for(5s), std::future_status::ready) << "the end of the link waited for the older tab";
  auto [stream, end] = older.readToEnd();
  EXPECT_EQ(stream, closeFrame1000);
  EXPECT_EQ(end, "EOF");
}

class takeOverStuckFault : public linkFixture {
  void limitsHook(linkLimits& l) override { l.head = 100ms; }
};

TEST_F(takeOverStuckFault, olderTabThatNeverClosesIsLetGoAfterTheHeadLimit) {
  plainTab older(port());
  ASSERT_TRUE(older.link(token, R"({"tab":"older"})"));
  ASSERT_TRUE(log.await(R"(tab connected {"tab":"older"})"));
  auto newer = linkedTab(R"({"tab":"newer"})");

  auto [stream, end] = older.readToEnd();
  EXPECT_EQ(stream, closeFrame1000);
  EXPECT_EQ(end, "EOF");
  // It still does not close; once limits.head has passed the program has closed its
  // socket, and answers the tab's next bytes with a reset.
  EXPECT_TRUE(older.resetOnceClosed());
}

}  // namespace
}  // namespace qmcp::link
