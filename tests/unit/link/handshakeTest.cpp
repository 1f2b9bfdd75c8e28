// unit/link/handshakeTest.cpp: requests to the link port, answered over a real socket.
#include "link/handshake.hpp"

#include <cstdio>

#include "unit/link/linkFixture.hpp"

namespace qmcp::link {
namespace {

using test::upgradeRequest;

TEST(acceptValue, digestsKeyWithGuid) {
  EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(acceptValue(" any text at all "), "wJWM4GHmvkCjGwyFkNuz7AMGcis=");
}

class serveHTTPTest : public linkFixture {
 protected:
  // Sends one request on a new connection; gives the answer's head.
  std::string answer(const upgradeRequest& r) {
    test::fakeTab tab(port());
    return tab.request(test::requestText(r));
  }
  std::string link(std::string_view query) { return "/link?" + std::string(query); }
};

TEST_F(serveHTTPTest, judgesEachRequest) {
  const std::string t = "t=" + std::string(token);
  struct row {
    const char* what;
    upgradeRequest request;
    int status;
    std::string logged;  // the refusal logged, if any
  };
  const std::string upperToken = "t=0123456789ABCDEF0123456789ABCDEF";
  const row rows[] = {
      {"a good link", {.target = link(t)}, 101, ""},
      {"the www origin", {.target = link(t), .origin = "https://www.quillomere.app"}, 101, ""},
      {"upgrade in mixed case", {.target = link(t), .upgrade = "WebSocket"}, 101, ""},
      {"a percent-escaped path", {.target = "/%6cink?" + t}, 101, ""},
      {"the first of two t", {.target = link(t + "&t=bad")}, 101, ""},
      {"no Upgrade", {.target = link(t), .upgrade = ""}, 404, ""},
      {"an empty Upgrade", {.target = link(t), .upgrade = "", .extra = "Upgrade: \r\n"}, 404, ""},
      {"no Upgrade, other path", {.target = "/", .upgrade = ""}, 404, ""},
      {"another path", {.target = "/other?" + t}, 403, "refused a link from https://quillomere.app"},
      {"a trailing slash", {.target = "/link/?" + t}, 403, "refused a link from https://quillomere.app"},
      {"upper-case path", {.target = "/LINK?" + t}, 403, "refused a link from https://quillomere.app"},
      {"origin in other case",
       {.target = link(t), .origin = "https://Quillomere.app"},
       403,
       "refused a link from https://Quillomere.app"},
      {"origin with a slash",
       {.target = link(t), .origin = "https://quillomere.app/"},
       403,
       "refused a link from https://quillomere.app/"},
      {"origin with its default port",
       {.target = link(t), .origin = "https://quillomere.app:443"},
       403,
       "refused a link from https://quillomere.app:443"},
      {"no origin", {.target = link(t), .origin = ""}, 403, "refused a link from (no origin)"},
      {"a second Origin after a good one",
       {.target = link(t), .extra = "Origin: https://elsewhere.example\r\n"},
       101,
       ""},
      {"a good Origin after a wrong one",
       {.target = link(t), .origin = "https://elsewhere.example", .extra = "Origin: https://quillomere.app\r\n"},
       403,
       "refused a link from https://elsewhere.example"},
      {"token of 31", {.target = link(t.substr(0, t.size() - 1))}, 403, "refused a link from https://quillomere.app"},
      {"token of 33", {.target = link(t + "0")}, 403, "refused a link from https://quillomere.app"},
      {"token in upper case", {.target = link(upperToken)}, 403, "refused a link from https://quillomere.app"},
      {"no t", {.target = "/link"}, 403, "refused a link from https://quillomere.app"},
      {"an empty query before a fragment",
       {.target = "/link?#" + t},
       403,
       "refused a link from https://quillomere.app"},
      {"a token after the fragment mark", {.target = "/link#?" + t}, 403, "refused a link from https://quillomere.app"},
      {"t in other case",
       {.target = link("T=" + std::string(token))},
       403,
       "refused a link from https://quillomere.app"},
      {"a wrong t first", {.target = link("t=bad&" + t)}, 403, "refused a link from https://quillomere.app"},
      {"no key", {.target = link(t), .key = ""}, 403, "refused a link from https://quillomere.app"},
      {"several protocols",
       {.target = link(t), .upgrade = "websocket, h2c"},
       403,
       "refused a link from https://quillomere.app"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto before = log.starting("refused").size();
    EXPECT_EQ(test::fakeTab::status(answer(r.request)), r.status);
    const auto refusals = log.starting("refused");
    ASSERT_EQ(refusals.size(), before + (r.logged.empty() ? 0 : 1));
    if (!r.logged.empty()) {
      EXPECT_EQ(refusals.back(), r.logged);
    }
  }
}

TEST_F(serveHTTPTest, answersByteForByte) {
  test::fakeTab tab(port());
  EXPECT_EQ(tab.request(test::requestText({.target = link("t=" + std::string(token))})),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");

  test::fakeTab refused(port());
  EXPECT_EQ(refused.request(test::requestText({.target = "/link"})),
            "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(refused.waitClosed());
}

TEST_F(serveHTTPTest, refusalIsReadEvenWithFramesBehindIt) {
  test::fakeTab tab(port());
  const std::string request = test::requestText({.target = link("t=wrong")});
  EXPECT_EQ(test::fakeTab::status(tab.request(request + test::clientFrame(1, std::string(300'000, 'x')))), 403);
}

TEST_F(serveHTTPTest, keepsConnectionAfterNotFound) {
  test::fakeTab tab(port());
  EXPECT_EQ(tab.request("GET /link HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(tab.link(token));
}

TEST_F(serveHTTPTest, readsHeadArrivingInPieces) {
  // The parser takes a complete request line before the rest of the head has come:
  // what it took must not be given to it again.
  const std::string request = test::requestText({.target = link("t=" + std::string(token))});
  const std::size_t lineEnd = request.find("\r\n") + 2;
  for (std::size_t first : {std::size_t(7), lineEnd, lineEnd + 10}) {
    SCOPED_TRACE(first);
    test::fakeTab tab(port());
    tab.sendRaw(std::string_view(request).substr(0, first));
    for (std::size_t at = first; at < request.size(); at += 7) tab.sendRaw(std::string_view(request).substr(at, 7));
    EXPECT_EQ(test::fakeTab::status(tab.request("")), 101);
  }
}

TEST_F(serveHTTPTest, readsFirstFrameBehindRequestHead) {
  test::fakeTab tab(port());
  const std::string request = test::requestText({.target = link("t=" + std::string(token))});
  EXPECT_EQ(test::fakeTab::status(tab.request(request + test::clientFrame(1, R"({"type":"hello","info":{"n":1}})"))),
            101);
  EXPECT_TRUE(log.await(R"(tab connected {"n":1})"));
}

class refusalFloodTest : public serveHTTPTest {
  void limitsHook(linkLimits& l) override { l.refusalsLogged = 5; }
};

TEST_F(refusalFloodTest, logsRefusalsShortAndFewWithTheirCount) {
  // A long origin with a right-to-left override and a tab in it.
  const std::string origin = "https://quillomere.app.evil/\xe2\x80\xae\t[2J" + std::string(60000, 'a');
  constexpr int refusals = 40;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < refusals; ++i)
    ASSERT_EQ(test::fakeTab::status(answer({.target = link("t=" + std::string(token)), .origin = origin})), 403);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);

  // Every refusal is logged or counted, the count within a second of the last one.
  auto counted = [](const std::vector<std::string>& lines) {
    int n = 0;
    for (const auto& line : lines) {
      if (line.starts_with("refused a link from ")) ++n;
      else if (int more = 0; std::sscanf(line.c_str(), "refused %d more link", &more) == 1) n += more;
    }
    return n;
  };
  ASSERT_TRUE(log.awaitLines([&](const auto& lines) { return counted(lines) == refusals; })) << counted(log.all());
  const auto shown = log.starting("refused a link from ");
  EXPECT_LE(shown.size(), 5 * (seconds.count() + 2)) << "five a second";
  EXPECT_LT(shown.size(), refusals);
  for (const auto& line : shown) {
    EXPECT_LT(line.size(), 400u);
    EXPECT_EQ(line, "refused a link from https://quillomere.app.evil/\\u202e\\t[2J" + std::string(265, 'a') +
                        "... (cut from 60035 bytes)");
  }
}

TEST_F(serveHTTPTest, logsAHugeHelloCut) {
  test::fakeTab tab(port());
  ASSERT_TRUE(tab.link(token));
  tab.hello(R"({"title":")" + std::string(100000, 'x') + "\xe2\x80\xae\"}");
  ASSERT_TRUE(log.awaitLines([](const auto& lines) {
    return std::ranges::any_of(lines, [](const auto& l) { return l.starts_with("tab connected "); });
  }));
  EXPECT_EQ(log.starting("tab connected ").front(),
            R"(tab connected {"title":")" + std::string(290, 'x') + "... (cut from 100015 bytes)");
}

class headLimitTest : public linkFixture {
  void limitsHook(linkLimits& l) override { l.headBytes = 1024; }
};

class slowHeadTest : public linkFixture {
  void limitsHook(linkLimits& l) override { l.head = std::chrono::milliseconds(200); }
};

TEST_F(headLimitTest, answersLongHeadWith431) {
  test::fakeTab tab(port());
  const std::string request =
      test::requestText({.target = "/link", .extra = "X-Pad: " + std::string(1100, 'p') + "\r\n"});
  EXPECT_EQ(tab.request(request),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(tab.waitClosed());

  // Also when the client is still sending: the answer is read, not lost to a reset.
  test::fakeTab huge(port());
  const std::string hugeRequest =
      test::requestText({.target = "/link", .extra = "X-Pad: " + std::string(1 << 20, 'p') + "\r\n"});
  EXPECT_EQ(test::fakeTab::status(huge.request(hugeRequest)), 431);

  // A head just under the limit is read as usual.
  test::fakeTab fits(port());
  const std::string small = "GET /link HTTP/1.1\r\nX-Pad: " + std::string(900, 'p') + "\r\n\r\n";
  EXPECT_EQ(test::fakeTab::status(fits.request(small)), 404);
}

// The parser's own limit passes a head of many fields under it that arrives in pieces.
TEST_F(serveHTTPTest, countsTheWholeHeadAtItsUsualBound) {
  std::string fields;
  for (int i = 0; i < 80; ++i) fields += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
  const std::string request = test::requestText({.target = "/link", .extra = fields});  // 80 KB
  test::fakeTab whole(port());
  EXPECT_EQ(test::fakeTab::status(whole.request(request)), 431);
  test::fakeTab fieldByField(port());
  for (std::size_t at = 0; at + 1000 < request.size(); at += 1000) {
    fieldByField.sendRaw(std::string_view(request).substr(at, 1000));
  }
  EXPECT_EQ(test::fakeTab::status(fieldByField.request(request.substr(request.size() / 1000 * 1000))), 431);
}

TEST_F(slowHeadTest, closesSlowHeadWithoutAnswer) {
  test::fakeTab tab(port());
  tab.sendRaw("GET /link?t=");
  EXPECT_TRUE(tab.waitClosed());  // after limits.head, with nothing sent back
  EXPECT_TRUE(log.all().empty());
}

TEST_F(headLimitTest, answersMalformedRequestWith400) {
  test::fakeTab tab(port());
  EXPECT_EQ(tab.request("GET /link HTTP/1.1\r\nNo colon here\r\n\r\n"),
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace qmcp::link
