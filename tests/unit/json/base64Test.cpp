// Tests of json/base64: encoding, strict decoding and the fault offsets it reports.
#include "json/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace qmcp::json {
namespace {

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

std::string decoded(std::string_view text) {
  std::string out = "old";
  auto ok = decodeBase64(text, out);
  EXPECT_TRUE(ok) << text << ": " << (ok ? "" : ok.error().text);
  return out;
}

std::string fault(std::string_view text) {
  std::string out;
  auto ok = decodeBase64(text, out);
  return ok ? "no fault" : ok.error().text;
}

TEST(encodeBase64, writesTheStandardAlphabetWithFill) {
  struct row {
    std::string_view bytes, want;
  };
  const row rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd\xfc\xfb\xfa\xf9", "//79/Pv6+Q=="},
  };
  for (auto [bytes, want] : rows) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(encodeBase64(bytes), want);
  }
  std::string out = "prefix:";
  appendBase64(out, "foobar");
  EXPECT_EQ(out, "prefix:Zm9vYmFy");
}

TEST(encodeBase64, roundTripsEveryLengthAndByte) {
  for (std::size_t n = 0; n < 200; ++n) {
    std::string bytes = randomBytes(n, static_cast<unsigned>(n));
    std::string text = encodeBase64(bytes);
    ASSERT_EQ(text.size(), encodedSize(n));
    ASSERT_EQ(decoded(text), bytes) << n;
  }
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(decoded(encodeBase64(all)), all);
}

TEST(decodeBase64, skipsLineEnds) {
  EXPECT_EQ(decoded("Zm9v\nYmFy"), "foobar");
  EXPECT_EQ(decoded("Zm\r\n9vYg\n=\r\n=\n"), "foob");
  EXPECT_EQ(decoded("\n\r\n"), "");
  EXPECT_EQ(decoded(""), "");
  // Line ends anywhere, also inside the eight-character steps.
  std::string bytes = randomBytes(100, 7);
  std::string text = encodeBase64(bytes);
  for (std::size_t at = 0; at <= text.size(); ++at) {
    std::string broken = text;
    broken.insert(at, at % 2 ? "\n" : "\r\n");
    ASSERT_EQ(decoded(broken), bytes) << at;
  }
}

TEST(decodeBase64, acceptsNonZeroTrailingBits) { EXPECT_EQ(decoded("QR=="), "A"); }

TEST(decodeBase64, reportsTheOffsetOfTheFault) {
  struct row {
    std::string_view text;
    int offset;
  };
  const row rows[] = {
      {"!!!!", 0}, {"====", 0}, {"x===", 1}, {"=AAA", 0}, {"A=AA", 1}, {"AA=A", 2}, {"AA==A", 4},
      {"AAA=AAAA", 4}, {"AAAAA", 4}, {"AAAAAA", 4}, {"A=", 1}, {"A==", 1}, {"AA=", 3}, {"AAAAAA=", 7},
      {"YWJjZA=====", 8}, {"A!\n", 1}, {"A=\n", 1}, {"QQ", 0}, {"QUJ", 0}, {"QUJDQUJDQUJDQUJD!", 16},
      {"QU\nJ!", 4},             // offsets count the line ends
      {"QUJD\nQU=\n", 9},        // "==" cut off after a line end
      {"QUJD\nQU=\nX", 8},       // a second fill character was due
      {"QUJD==\n\nQUJD", 4},
      {"QUJD QUJD", 4}, {"QUJD-_", 4}, {"QUJD\tQUJD", 4},
  };
  for (auto [text, offset] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fault(text), "illegal base64 data at input byte " + std::to_string(offset));
  }
  for (std::string_view good : {"AA==", "AAA=", "AAAA", "AAA=\n", "AAAA\n", "\n"}) EXPECT_EQ(fault(good), "no fault") << good;
}

TEST(decodeBase64, reportsAFaultAtEveryPositionOfALongText) {
  std::string text = encodeBase64(randomBytes(120, 3));
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string broken = text;
    broken[at] = '*';
    ASSERT_EQ(fault(broken), "illegal base64 data at input byte " + std::to_string(at));
  }
}

TEST(decodeBase64, replacesTheOutputAndEmptiesItOnAFault) {
  std::string out = "previous contents";
  ASSERT_TRUE(decodeBase64("Zm8=", out));
  EXPECT_EQ(out, "fo");
  EXPECT_FALSE(decodeBase64("Zm8", out));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace qmcp::json
