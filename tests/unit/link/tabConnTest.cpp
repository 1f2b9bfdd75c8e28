// unit/link/tabConnTest.cpp: frames on a real link: what the program answers to
// control frames, how it ends on framing errors, and the frames it sends.
#include "link/tabConn.hpp"

#include "link/frames.hpp"
#include "unit/link/linkFixture.hpp"

namespace qmcp::link {
namespace {

using test::frameOptions;
using test::okReply;

class tabConnTest : public linkFixture {};

TEST_F(tabConnTest, echoesStatusCodeOfClose) {
  struct row {
    std::string received;
    std::string echoed;
  };
  const row rows[] = {
      {"", ""},
      {"\x03", "\x03"},
      {"\x03\xe8", "\x03\xe8"},
      {"\x0f\xa0going away", "\x0f\xa0"},
  };
  int ended = 0;
  for (const auto& [received, echoed] : rows) {
    SCOPED_TRACE(received);
    test::fakeTab tab(port());
    ASSERT_TRUE(tab.link(token));
    tab.sendFrame(opcode::close, received);
    auto f = tab.readFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, opcode::close);
    EXPECT_TRUE(f->fin);
    EXPECT_FALSE(f->masked);
    EXPECT_EQ(f->payload, echoed);
    EXPECT_TRUE(tab.waitClosed());
    EXPECT_TRUE(log.await("tab disconnected", ++ended));
  }
}

TEST_F(tabConnTest, answersPingWithSamePayload) {
  auto tab = linkedTab();
  const std::string payload(200, 'q');
  tab->sendFrame(opcode::ping, payload);
  auto f = tab->readFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, opcode::pong);
  EXPECT_EQ(f->headSize, 4u);
  EXPECT_EQ(f->payload, payload);
}

TEST_F(tabConnTest, endsWithoutAnswerOnFramingErrors) {
  struct row {
    const char* what;
    std::string bytes;
  };
  std::string overLimit = "\x81\xff";
  for (int i = 0; i < 8; ++i) overLimit += static_cast<char>(536'870'913ull >> (56 - 8 * i));
  const row rows[] = {
      {"an unmasked frame", test::clientFrame(opcode::text, R"({"id":1})", {.masked = false})},
      {"a head one byte over the limit, without key or payload", overLimit},
  };
  int ended = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    test::fakeTab tab(port());
    ASSERT_TRUE(tab.link(token));
    tab.sendRaw(r.bytes);
    EXPECT_FALSE(tab.readFrame());  // the connection ends, and no frame came first
    EXPECT_TRUE(log.await("tab disconnected", ++ended));
  }
}

TEST_F(tabConnTest, deliversAssembledAndBinaryReplies) {
  auto tab = linkedTab();
  struct part {
    std::uint8_t op;
    frameOptions o;
    std::size_t from, to;  // bytes of the reply it carries; npos: to the end
  };
  struct row {
    const char* what;
    std::vector<part> parts;
    bool pingBeforeLast;
  };
  constexpr auto end = std::string::npos;
  const frameOptions more{.fin = false};
  const row rows[] = {
      {"three fragments, a ping before the third", {{1, more, 0, 9}, {0, more, 9, 20}, {0, {}, 20, end}}, true},
      {"binary", {{2, {}, 0, end}}, false},
      {"fragments ending in an empty frame", {{1, more, 0, end}, {0, {}, end, end}}, false},
      {"RSV bits set", {{1, {.rsv = 7}, 0, end}}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto call = callAsync("listLayers");
    auto message = tab->readMessage();
    ASSERT_TRUE(message);
    const std::string reply = okReply(test::parseCall(*message)->id, R"({"layers":["a","b","c"]})");
    for (std::size_t i = 0; i < r.parts.size(); ++i) {
      const auto& p = r.parts[i];
      if (r.pingBeforeLast && i + 1 == r.parts.size()) tab->sendFrame(opcode::ping, "mid");
      const std::size_t from = std::min(p.from, reply.size()), to = std::min(p.to, reply.size());
      tab->sendFrame(p.op, std::string_view(reply).substr(from, to - from), p.o);
    }
    if (r.pingBeforeLast) {  // answered before the message is complete
      auto pong = tab->readFrame();
      ASSERT_TRUE(pong);
      EXPECT_EQ(pong->opcode, opcode::pong);
      EXPECT_EQ(pong->payload, "mid");
    }
    EXPECT_EQ(outcome(call.get()), R"({"layers":["a","b","c"]})");
  }
}

TEST_F(tabConnTest, sendsOneUnmaskedFrameWithShortestHead) {
  auto tab = linkedTab();
  auto conn = currentPage(h);
  ASSERT_TRUE(conn);
  struct row {
    std::size_t length;
    std::size_t head;
  };
  const row rows[] = {{125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
  for (auto [length, head] : rows) {
    SCOPED_TRACE(length);
    const std::string payload(length, 'x');
    const std::string_view parts[] = {std::string_view(payload).substr(0, 7), std::string_view(payload).substr(7)};
    ASSERT_TRUE(tabConn::turn(*conn).send(opcode::text, parts));
    auto f = tab->readFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->headSize, head);
    EXPECT_TRUE(f->fin);
    EXPECT_FALSE(f->masked);
    EXPECT_EQ(f->payload, payload);
  }
}

class writeLimitTest : public linkFixture {
  void limitsHook(linkLimits& l) override { l.call = std::chrono::milliseconds(300); }
};

TEST_F(writeLimitTest, failedCallWriteClosesTab) {
  // The tab reads nothing, so a large call message fills the socket buffers and its
  // write runs out of time; the tab is then closed and the call fails as a lost link.
  auto tab = linkedTab();
  std::string big(24 << 20, 'b');  // more than the socket buffers of both ends hold
  big.front() = big.back() = '"';
  auto r = callPage(h, "open", big);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text == "the Quillomere tab closed the link" || r.error().text == "open timed out")
      << r.error().text;
  EXPECT_TRUE(log.await("tab disconnected"));
}

}  // namespace
}  // namespace qmcp::link
