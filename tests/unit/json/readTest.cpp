// Tests of json/read: the validity test, members with their lookup, elements.
#include "json/read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qmcp::json {
namespace {

bool validText(std::string_view text) {
  padded buf(text);
  return valid(buf);
}

TEST(valid, acceptsTheGrammar) {
  const std::string_view rows[] = {
      "{}",
      "[]",
      "0",
      "-0",
      "1e400",
      "-1e-400",
      "0.5",
      "-12.5E+3",
      "1E5",
      "true",
      "false",
      "null",
      R"("")",
      R"("\ud800")",
      R"("\udc00\ud800")",
      R"("\u00e9\u00E9")",
      R"("\"\\\/\b\f\n\r\t")",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",  // é € and an emoji in UTF-8
      R"({"a":1,"a":2})",
      R"([1,[2,{"a":[],"b":{}}],"x"])",
      " \t\r\n{ \"a\" : [ 1 , 2 ] }\n ",
      R"({"":""})",
      "\"\x7f\"",
      R"("a\u0000b")",
      R"({"a\"b":"c"})",
      "  42  ",
  };
  for (auto text : rows) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(validText(text));
  }
}

TEST(valid, refusesAnythingElse) {
  using namespace std::literals;
  const std::string_view rows[] = {
      "",
      " ",
      "{",
      "}",
      "[",
      "]",
      "[1,]",
      "[,1]",
      R"({"a":1,})",
      R"({"a"})",
      R"({"a":})",
      "{1:2}",
      R"({"a" 1})",
      R"({"a":1 "b":2})",
      "[1 2]",
      "[1]]",
      R"({"a":1}})",
      "01",
      "-01",
      "1.",
      ".5",
      "+1",
      "1e",
      "1e+",
      "-",
      "0x10",
      "NaN",
      "Infinity",
      "-Infinity",
      "tru",
      "nul",
      "truex",
      "True",
      "nulll",
      "\"a",
      "\"a\x01\"",
      "\"a\nb\"",
      "\"a\tb\"",
      R"("\x")",
      R"("\u12G4")",
      R"("\u12")",
      R"("\)",
      "'a'",
      "1 2",
      "{} {}",
      "{}x",
      "[]]",
      R"("a" "b")",
      R"("a"x)",
      "1x",
      "nullx",
      "[1]x",
      "\xef\xbb\xbf{}",
      "\"\xff\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
      "\"\xc0\xaf\"",
      "\"\xf4\x90\x80\x80\"",
      "\xc3\xa9",
      "{\"a\":1}\x00"sv,
      "[\"a\",]",
      R"({"a":1,,"b":2})",
      R"({,"a":1})",
      "[1,,2]",
      R"({"a"::1})",
      R"({"p":{"b":"a":[1]}}})",
      R"(["a":1])",
      R"({"a":"b":1})",
      R"([["a":1]])",
  };
  for (auto text : rows) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(validText(text));
  }
}

TEST(valid, refusesNestingDeeperThan1024Levels) {
  EXPECT_TRUE(validText(std::string(1024, '[') + std::string(1024, ']')));
  EXPECT_FALSE(validText(std::string(1025, '[') + std::string(1025, ']')));
  EXPECT_FALSE(validText(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(valid, readsASpanInsideALargerBuffer) {
  padded buf(std::string_view(R"({"a":[1,2]} trailing)"));
  EXPECT_TRUE(valid(buf.view().substr(0, 11)));
  EXPECT_TRUE(valid(buf.view().substr(5, 5)));
  EXPECT_FALSE(valid(buf.view().substr(5, 4)));
}

// A plain recursive-descent check of the grammar, as a reference for the fast one.
struct reference {
  std::string_view s;
  std::size_t i = 0;
  int depth = 0;

  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
  bool digits() {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  }
  bool number() {
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') {
      ++i;
    } else if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
      digits();
    } else {
      return false;
    }
    if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return true;
  }
  bool utf8() {
    auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    std::uint32_t c = b(0), r, n;
    if (c < 0xC0) return false;
    if (c < 0xE0) n = 2, r = c & 0x1F;
    else if (c < 0xF0) n = 3, r = c & 0x0F;
    else if (c < 0xF8) n = 4, r = c & 0x07;
    else return false;
    for (std::uint32_t k = 1; k < n; ++k) {
      if ((b(k) & 0xC0) != 0x80) return false;
      r = r << 6 | (b(k) & 0x3F);
    }
    static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < least[n] || r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) return false;
    i += n;
    return true;
  }
  bool string() {
    if (!literal("\"")) return false;
    while (i < s.size()) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') return ++i, true;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8()) return false;
        continue;
      }
      ++i;
      if (c != '\\') continue;
      if (i >= s.size()) return false;
      char e = s[i++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i)
          if (i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  bool value() {
    space();
    if (i >= s.size()) return false;
    switch (s[i]) {
      case '{': {
        if (++depth > 1024) return false;
        ++i;
        space();
        if (literal("}")) return --depth, true;
        do {
          space();
          if (!string()) return false;
          space();
          if (!literal(":") || !value()) return false;
          space();
        } while (literal(","));
        return --depth, literal("}");
      }
      case '[': {
        if (++depth > 1024) return false;
        ++i;
        space();
        if (literal("]")) return --depth, true;
        do {
          if (!value()) return false;
          space();
        } while (literal(","));
        return --depth, literal("]");
      }
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }
  bool whole() {
    if (!value()) return false;
    space();
    return i == s.size();
  }
};

// Calls `check` on 60,000 small damaged variants of valid messages, the same each run.
template <class Check>
void forEachDamagedMessage(Check check) {
  const std::string seeds[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"set_layer","arguments":{"a":[1,-2.5e3,true,null]}}})",
      R"([{"a":"\u00e9\ud800x","b":[[],{}]},"\"q\\",0,1e400])",
      "{\"k\xc3\xa9y\":\"v\xe2\x82\xac\",\"n\":-0.0e-0}",
  };
  const std::string alphabet = "{}[]\":,\\ 0123456789-+.eEtrufalsn\x01\x7f\xc3\xa9\xe2\x82\xac\xed\xff";
  std::mt19937 random(12345);
  for (const auto& seed : seeds) {
    for (int round = 0; round < 20000; ++round) {
      std::string text = seed;
      int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        std::size_t at = random() % text.size();
        char c = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
          case 0: text[at] = c; break;
          case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
          default: text.erase(at, 1);
        }
      }
      check(text);
    }
  }
}

// Small damaged variants of valid messages must be judged exactly as the
// reference judges them: this finds checks that the fast path leaves out.
TEST(valid, agreesWithAPlainReferenceOnDamagedMessages) {
  int checked = 0, validSeen = 0;
  forEachDamagedMessage([&](const std::string& text) {
    reference ref{text};
    bool want = ref.whole();
    validSeen += want;
    ++checked;
    ASSERT_EQ(validText(text), want) << text;
  });
  EXPECT_GT(validSeen, 100);  // the damage leaves enough valid texts to compare both ways
  EXPECT_EQ(checked, 60000);
}

// validMembers must give exactly what valid() then members() give, spans and all.
void expectSameAsValidThenMembers(std::string_view text) {
  padded buf(text);
  auto got = validMembers(buf);
  if (!valid(buf)) {
    EXPECT_FALSE(got) << text;
    return;
  }
  auto want = members(buf);
  ASSERT_EQ(got.has_value(), want.has_value()) << text;
  if (!want) return;
  ASSERT_EQ(got->size(), want->size()) << text;
  for (std::size_t i = 0; i < want->size(); ++i) {
    EXPECT_EQ((*got)[i].key, (*want)[i].key) << text;
    EXPECT_EQ((*got)[i].value.data(), (*want)[i].value.data()) << text;
    EXPECT_EQ((*got)[i].value.size(), (*want)[i].value.size()) << text;
  }
}

TEST(validMembers, givesWhatValidThenMembersGive) {
  const std::string_view rows[] = {
      "{}",
      " { } ",
      R"({"a":1})",
      " \t{ \"a\" :\n 1 ,\r\n \"b\\u00e9\\\"\" : [ 1, {\"x\":\"}\"} ] ,\"a\":\"s, p\" ,\"e\":{} }\n ",
      R"({"a":"x\\","b":"\"}","c":[],"d":null,"e":-1e5})",
      R"({"nested":{"a":{"b":[1,2]}}})",
      R"([1,2])",
      R"("{}")",
      "42",
      "",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({"a":1}x)",
  };
  for (auto text : rows) expectSameAsValidThenMembers(text);
  forEachDamagedMessage([](const std::string& text) { expectSameAsValidThenMembers(text); });
}

TEST(members, givesFieldsInOrderWithKeysDecoded) {
  padded text(std::string_view(R"( { "a" : 1 , "b\u00e9\"" : [ 1, {"x":"}"} ] ,"a":"s p" ,"e":{}} )"));
  auto fields = members(text);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 4u);
  EXPECT_EQ((*fields)[0].key, "a");
  EXPECT_EQ((*fields)[0].value, "1");
  EXPECT_EQ((*fields)[1].key, "b\xc3\xa9\"");
  EXPECT_EQ((*fields)[1].value, R"([ 1, {"x":"}"} ])");
  EXPECT_EQ((*fields)[2].value, R"("s p")");
  EXPECT_EQ((*fields)[3].value, "{}");
}

TEST(members, pointsIntoTheCallersBuffer) {
  padded text(std::string_view(R"({"data":"QUJD"})"));
  auto fields = members(text);
  ASSERT_TRUE(fields);
  EXPECT_EQ((*fields)[0].value.data(), text.view().data() + 8);
}

TEST(members, findsTheEndOfStringsWithEscapesAnywhere) {
  // Strings are scanned byte by byte at first and by blocks further on: an escaped
  // quote or backslash must be read right on both sides of that change.
  for (std::size_t at = 0; at < 60; ++at) {
    for (std::string_view escape : {R"(\")", R"(\\)", R"(\\\")"}) {
      std::string body = std::string(at, 'k') + std::string(escape) + std::string(40, 'v');
      std::string text = R"({")" + body + R"(":")" + body + R"(","n":1})";
      SCOPED_TRACE(text);
      padded buf(text);
      ASSERT_TRUE(valid(buf));
      auto fields = members(buf);
      ASSERT_TRUE(fields);
      ASSERT_EQ(fields->size(), 2u);
      EXPECT_EQ((*fields)[0].value, "\"" + body + "\"");
      EXPECT_EQ((*fields)[1].value, "1");
    }
  }
}

TEST(members, givesNulloptForOtherValues) {
  for (std::string_view text : {"[1]", R"("{}")", "1", "null", ""}) {
    SCOPED_TRACE(text);
    padded buf(text);
    EXPECT_FALSE(members(buf));
  }
  padded empty(std::string_view("{ }"));
  ASSERT_TRUE(members(empty));
  EXPECT_TRUE(members(empty)->empty());
}

TEST(member, takesTheLastMemberNamedAlikeInAnyCase) {
  struct row {
    std::string_view object;
    std::string_view want;
  };
  const row rows[] = {
      {R"({"id":1})", "1"},
      {R"({"ID":1})", "1"},
      {R"({"Id":1,"iD":2})", "2"},  // the last in any case
      {R"({"id":1,"ID":2})", "2"},  // a later member in other case sets the field again
      {R"({"ID":2,"id":1})", "1"},
      {"{\"\xC4\xB1"
       "d\":1}",
       ""},  // dotless i is no i
      {R"({"\u0130d":1})", ""},
      {R"({"id":1,"x":0,"id":3})", "3"},  // repeated: the last counts
      {R"({"idx":1,"i":2})", ""},
      {R"({"id":null})", "null"},
      {R"({"i\u0064":5})", "5"},  // names compare after unescaping
      {"{}", ""},
  };
  for (auto [object, want] : rows) {
    SCOPED_TRACE(object);
    padded buf(object);
    EXPECT_EQ(member(buf, "id"), want);
  }
  padded kelvin(
      std::string_view("{\"o\xE2\x84\xAA\":1,\"\xC5\xBF"
                       "cale\":2}"));
  EXPECT_EQ(member(kelvin, "ok"), "1");     // the Kelvin sign folds to k
  EXPECT_EQ(member(kelvin, "scale"), "2");  // the long s folds to s
  padded notObject(std::string_view(R"(["id"])"));
  EXPECT_EQ(member(notObject, "id"), "");
}

TEST(elements, givesTrimmedElementsInOrder) {
  padded text(std::string_view(R"([ 1 ,"a,]" , [2, 3] , {"b":[]}, null ])"));
  auto items = elements(text);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], "1");
  EXPECT_EQ(items[1], R"("a,]")");
  EXPECT_EQ(items[2], "[2, 3]");
  EXPECT_EQ(items[3], R"({"b":[]})");
  EXPECT_EQ(items[4], "null");
  padded empty(std::string_view("[ ]"));
  EXPECT_TRUE(elements(empty).empty());
  padded object(std::string_view(R"({"a":1})"));
  EXPECT_TRUE(elements(object).empty());
}

TEST(elements, keepsWhatItReadBeforeAFault) {
  padded text(std::string_view(R"([1,"two",[3)"));
  auto items = elements(text);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], R"("two")");
}

}  // namespace
}  // namespace qmcp::json
