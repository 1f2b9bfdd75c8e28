// Tests of json/stringStream: a JSON string decoded and escaped again in pieces gives,
// byte for byte, what decoding it whole and escaping the text gives, wherever the
// pieces are cut.
#include "json/stringStream.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/coerce.hpp"
#include "json/write.hpp"

namespace qmcp::json {
namespace {

using namespace std::literals;

// The text as the whole-string path gives it: decoded, then escaped.
std::string wholeWay(std::string_view literal) {
  std::string out;
  auto text = stringValue(literal);
  EXPECT_TRUE(text.has_value()) << "not a string: " << literal;
  if (text) appendString(out, *text);
  return out;
}

// The same literal fed in the pieces that `cuts` (ascending offsets) make.
std::string inPieces(std::string_view literal, const std::vector<std::size_t>& cuts) {
  std::string out;
  stringReEscaper escaper(out);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    escaper.feed(literal.substr(from, cut - from));
    from = cut;
  }
  escaper.feed(literal.substr(from));
  EXPECT_TRUE(escaper.ended());
  return out;
}

// The bodies of string literals with every kind of escape, surrogate and UTF-8 case,
// each beside plain letters so that a cut falls before, inside and after it.
const std::vector<std::string_view> bodies = {
    "",
    "plain <text> & more",
    R"(a\"b\\c\/d)",
    R"(\b\f\n\r\t)",
    R"(\u0000\u0001\u001f\u000b\u007f\u0020)",
    R"(\u0022\u005c\u002f\u0041)",
    R"(\u00e9\u20ac\uFFFD\uffff)",
    R"(x\u2028y\u2029z)",
    R"(\ud83d\ude00 and \uD83D\uDE00)",
    R"(\udbff\udfff\ud800\udc00)",
    R"(lone \ud83d then x)",
    R"(\ud83dx)",
    R"(\ud83d\u0041)",
    R"(\ud83d\ud83d\ude00)",
    R"(\ud83d\n)",
    R"(\ud83d\\)",
    R"(\ud83d\")",
    R"(\ude00 low first)",
    R"(\ude00\ud83d)",
    R"(end \ud83d)",
    R"(\ud800\ud800)",
    "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
    "a\xe2\x80\xa8"
    "b\xe2\x80\xa9"
    "c",
    "\xef\xbf\xbd",
    "a\xffz\x80\xbf",
    "\xe2\x82",
    "\xe2\x82"
    "A",
    "\xe2\x82\\n",
    "\xf0\x9f\x98",
    "\xed\xa0\x80\xed\xbf\xbf",
    "\xc0\xaf\xc1\xbf\xc2",
    "\xe0\x80\x80\xe0\x9f\xbf\xe0\xa0\x80",
    "\xf0\x8f\xbf\xbf\xf4\x90\x80\x80\xf4\x8f\xbf\xbf\xf5\x80",
    "\xe2\xe2\x80\xa8",
    "\x7f\x7f",
    R"(mixed: \"\u00e9\" )"
    "\xc3\xa9 \\u2028 \xe2\x80\xa8 \\ud83d\\ude00 \xf0\x9f\x98\x80 \\t\\u0007",
};

std::string literalOf(std::string_view body) {
  std::string literal;
  literal.reserve(body.size() + 2);
  literal += '"';
  literal += body;
  literal += '"';
  return literal;
}

TEST(stringReEscaper, givesWhatTheWholeStringGivesCutAtAnyOneOrTwoPlaces) {
  for (auto body : bodies) {
    const std::string literal = literalOf(body);
    SCOPED_TRACE(literal);
    const std::string want = wholeWay(literal);
    EXPECT_EQ(inPieces(literal, {}), want);
    for (std::size_t i = 0; i <= literal.size(); ++i) {
      for (std::size_t j = i; j <= literal.size(); ++j) {
        const std::string got = inPieces(literal, {i, j});
        if (got != want) {
          ADD_FAILURE() << "cut at " << i << " and " << j << ": " << got << " instead of " << want;
          return;
        }
      }
    }
  }
}

TEST(stringReEscaper, givesWhatTheWholeStringGivesFedByteByByte) {
  for (auto body : bodies) {
    const std::string literal = literalOf(body);
    SCOPED_TRACE(literal);
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < literal.size(); ++i) every.push_back(i);
    EXPECT_EQ(inPieces(literal, every), wholeWay(literal));
  }
}

TEST(stringReEscaper, leavesWhatFollowsTheClosingQuote) {
  std::string out;
  stringReEscaper escaper(out);
  escaper.feed(R"("a\n)");
  EXPECT_FALSE(escaper.ended());
  escaper.feed(R"(b" , "c")");
  EXPECT_TRUE(escaper.ended());
  EXPECT_EQ(out, R"("a\nb")");
}

// Long strings made of the bodies above in a fixed random order, so that escapes and
// sequences fall across the buffer's pieces at many offsets.
std::string longBody(std::size_t parts, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string body;
  for (std::size_t i = 0; i < parts; ++i) {
    body += bodies[rng() % bodies.size()];
    body.append(rng() % 5, 'a');
  }
  return body;
}

TEST(writeStringText, writesInPiecesWhatTheWholeStringGives) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const std::string literal = literalOf(longBody(400, seed));
    const std::string want = wholeWay(literal);
    for (std::size_t piece : {1, 2, 3, 5, 7, 16, 61, 64, 1000, 100000}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(piece) + " bytes a piece");
      std::string joined, buffer = "head:";
      std::size_t emits = 0;
      writeStringText(buffer, literal, piece, [&](std::string_view bytes) {
        EXPECT_LE(bytes.size(), piece + std::max<std::size_t>(piece / 4, 1) * 6 + 32)
            << "the buffer stays near its size";
        joined += bytes;
        ++emits;
      });
      joined += buffer;
      EXPECT_EQ(joined, "head:" + want);
      if (piece < literal.size() / 4) {
        EXPECT_GT(emits, 2u);
      }
    }
  }
}

}  // namespace
}  // namespace qmcp::json
