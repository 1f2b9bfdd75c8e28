// tests/unit/platform/fetchTest.cpp: the HTTP GET against a loopback server: bodies,
// statuses, redirects, slow servers and bodies cut short, in the same words on every
// system. The headers sent and a refused connection are each system's own (posix/,
// windows/).
#include "platform/fetch.hpp"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "support/links.hpp"
#include "unit/platform/fetchFixture.hpp"

namespace qmcp::platform {
namespace {

using test::httpAnswer;

TEST_F(fetchTest, getsTheBody) {
  const std::string body("\x89PNG\0 bytes", 11);
  server.on("/a.png?size=2", {.body = body});
  auto got = fetch(server.url("/a.png?size=2"));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, body);
}

TEST_F(fetchTest, givesOtherStatusesWithoutTheirBody) {
  server.on("/gone", {.status = 404, .body = "not here"});
  server.on("/empty", {.status = 204});
  server.on("/broken", {.status = 500, .body = "oops"});
  struct row {
    std::string_view target;
    long status;
  };
  for (auto [target, status] : {row{"/gone", 404}, row{"/empty", 204}, row{"/broken", 500}}) {
    SCOPED_TRACE(target);
    auto got = fetch(server.url(target));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, status);
    EXPECT_EQ(got->body, "");
  }
}

TEST_F(fetchTest, followsRedirectsUpToTen) {
  for (int i = 0; i < 11; ++i)
    server.on("/r" + std::to_string(i), {.status = 302, .headers = {{"Location", "/r" + std::to_string(i + 1)}}});
  server.on("/r11", {.body = "arrived"});

  auto ten = fetch(server.url("/r1"));  // r1 .. r10 redirect: ten of them
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = fetch(server.url("/r0"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().text, "Get \"" + server.url("/r0") + "\": Maximum (10) redirects followed");
}

TEST_F(fetchTest, refusesRedirectsToOtherSchemes) {
  server.on("/file", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  server.on("/ftp", {.status = 301, .headers = {{"Location", "ftp://127.0.0.1/a.png"}}});
  for (std::string_view target : {"/file", "/ftp"}) {
    SCOPED_TRACE(target);
    auto got = fetch(server.url(target));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text.starts_with("Get \"" + server.url(target) + "\": ")) << got.error().text;
    EXPECT_NE(got.error().text.find("not supported"), std::string::npos) << got.error().text;
  }
}

TEST_F(fetchTest, refusesOtherSchemesAsked) {
  auto got = fetch("file:///etc/hostname");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("not supported"), std::string::npos) << got.error().text;
}

TEST_F(fetchTest, givesUpOnASilentServer) {
  server.on("/silent", {.silent = true});
  auto got = fetch(server.url("/silent"), {.slowTime = std::chrono::seconds(1)});
  ASSERT_FALSE(got);
  EXPECT_TRUE(
      got.error().text.starts_with("Get \"" + server.url("/silent") + "\": Operation too slow. Less than 1 bytes/sec"))
      << got.error().text;
}

TEST_F(fetchTest, failsOnABodyCutShort) {
  server.on("/short", {.body = "only part", .declaredLength = "100"});
  auto got = fetch(server.url("/short"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "Get \"" + server.url("/short") + "\": transfer closed with 91 bytes remaining to read");
}

TEST(contentLength, readsDigitsAndListsOfTheSameDigits) {
  struct row {
    std::string_view value;
    std::optional<std::uint64_t> length;
  };
  const row rows[] = {
      {"0", 0},
      {"42", 42},
      {" 42\t", 42},
      {"42, 42", 42},
      {"42,42 ,42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"0018", 18},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"42, 43", std::nullopt},
      {"42,", std::nullopt},
      {",42", std::nullopt},
  };
  for (const auto& [value, length] : rows) EXPECT_EQ(contentLength(value), length) << '"' << value << '"';
}

// A server that lies about its body, or sends one too large: the fetch fails, in words
// that say why, and holds no more than it was given.
TEST_F(fetchTest, refusesBodiesItsFramingOrSizeRulesOut) {
  struct row {
    std::string_view what;
    httpAnswer answer;
    std::uint64_t largest;
    std::string reason;  // after "Get \"<url>\": "
  };
  const row rows[] = {
      {"a length far past its body",
       {.body = "short", .declaredLength = "100000000000"},
       UINT64_MAX,
       "transfer closed with 99999999995 bytes remaining to read"},
      {"a length of 2^63 - 1",
       {.body = "short", .declaredLength = "9223372036854775807"},
       UINT64_MAX,
       "transfer closed with 9223372036854775802 bytes remaining to read"},
      {"a length of 2^64 - 1",
       {.body = "short", .declaredLength = "18446744073709551615"},
       UINT64_MAX,
       "transfer closed with 18446744073709551610 bytes remaining to read"},
      {"a length past 2^64 - 1",
       {.body = "short", .declaredLength = "18446744073709551616"},
       UINT64_MAX,
       invalidLengthReason()},
      {"a negative length", {.body = "short", .declaredLength = "-1"}, UINT64_MAX, invalidLengthReason()},
      {"two lengths", {.body = "short", .declaredLength = "5, 6"}, UINT64_MAX, invalidLengthReason()},
      {"a length over the limit",
       {.body = "short", .declaredLength = "100000000000"},
       1 << 20,
       tooLargeReason(1 << 20)},
      {"a large body with its length", {.generated = 8 << 20}, 1 << 20, tooLargeReason(1 << 20)},
      {"a large body without a length", {.declaredLength = "", .generated = 8 << 20}, 1 << 20, tooLargeReason(1 << 20)},
      {"an endless body", {.declaredLength = "", .generated = UINT64_MAX}, 1 << 20, tooLargeReason(1 << 20)},
  };
  for (const auto& [what, answer, largest, reason] : rows) {
    SCOPED_TRACE(what);
    server.on("/lie", answer);
    auto got = fetch(server.url("/lie"), {.largestBody = largest});
    ASSERT_FALSE(got) << got->body.size() << " bytes taken";
    const std::string prefix = "Get \"" + server.url("/lie") + "\": ";
    if (reason == invalidLengthReason()) {
      // Some the client refuses itself, in its own words.
      EXPECT_TRUE(got.error().text.starts_with(prefix)) << got.error().text;
      EXPECT_NE(got.error().text.find("Content-Length"), std::string::npos) << got.error().text;
    } else {
      EXPECT_EQ(got.error().text, prefix + reason);
    }
  }
}

TEST_F(fetchTest, takesBodiesUpToTheLimit) {
  server.on("/fits", {.generated = 1 << 20});
  server.on("/fitsUnframed", {.declaredLength = "", .generated = 1 << 20});
  server.on("/twice", {.body = "12345", .declaredLength = "5, 5"});
  for (std::string_view target : {"/fits", "/fitsUnframed"}) {
    auto got = fetch(server.url(target), {.largestBody = 1 << 20});
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->body, std::string(1 << 20, 'x'));
  }
  auto twice = fetch(server.url("/twice"));
  ASSERT_TRUE(twice) << twice.error().text;
  EXPECT_EQ(twice->body, "12345");
}

TEST_F(fetchTest, failsOnAChunkedBodyCutOff) {
  server.on("/chunked",
            {.headers = {{"Transfer-Encoding", "chunked"}}, .body = "5\r\nhello\r\n", .declaredLength = ""});
  server.on("/whole",
            {.headers = {{"Transfer-Encoding", "chunked"}}, .body = "5\r\nhello\r\n0\r\n\r\n", .declaredLength = ""});
  auto whole = fetch(server.url("/whole"));
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->body, "hello");
  // The chunks are WinHTTP's to read, and Wine's WinHTTP ends a chunked body cut off
  // midway as if it were whole, without a word the program could go by.
  if (test::underWine()) GTEST_SKIP() << "Wine's WinHTTP takes a chunked body cut off midway as whole";
  auto cut = fetch(server.url("/chunked"));
  ASSERT_FALSE(cut) << "taken whole: " << cut->body;
  EXPECT_TRUE(cut.error().text.starts_with("Get \"" + server.url("/chunked") + "\": ")) << cut.error().text;
}

}  // namespace
}  // namespace qmcp::platform
