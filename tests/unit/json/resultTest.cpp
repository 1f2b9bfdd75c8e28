// Tests of json/result: the written form of tool results and the result builders.
#include "json/result.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/coerce.hpp"

namespace qmcp::json {
namespace {

std::string written(const toolResult& r) {
  std::string out;
  appendJson(out, r);
  return out;
}

TEST(appendJson, writesMembersInOrderWithTheirOmissions) {
  EXPECT_EQ(written(textString("a<b>\n")), R"({"content":[{"type":"text","text":"a<b>\n"}]})");
  EXPECT_EQ(written(textString("")), R"({"content":[{"type":"text","text":""}]})");
  EXPECT_EQ(written(errorResult(error{"no tab"})), R"({"content":[{"type":"text","text":"no tab"}],"isError":true})");

  toolResult preview;
  preview.content.push_back(content{.type = "image", .data = "QUJD", .mimeType = "image/png"});
  preview.content.push_back(content{.type = "image"});
  preview.content.push_back(content{.type = "text", .text = "caption"});
  EXPECT_EQ(written(preview), R"({"content":[{"type":"image","data":"QUJD","mimeType":"image/png"},{"type":"image"},)"
                              R"({"type":"text","text":"caption"}]})");
  EXPECT_EQ(written(toolResult{}), R"({"content":[]})");
}

TEST(appendJson, appendsToWhatIsThere) {
  std::string out = R"({"result":)";
  appendJson(out, textString("x"));
  EXPECT_EQ(out, R"({"result":{"content":[{"type":"text","text":"x"}]})");
}

std::optional<std::string> onlyText(const toolResult& r) {
  EXPECT_EQ(r.content.size(), 1u);
  EXPECT_FALSE(r.isError);
  if (r.content.empty()) return std::nullopt;
  EXPECT_EQ(r.content[0].type, "text");
  return r.content[0].text;
}

TEST(textResult, laysObjectsOutOnSevenLines) {
  padded reply(std::string_view(R"({"a":[1,2],"b":{}})"));
  EXPECT_EQ(onlyText(textResult(reply)),
            "{\n"
            " \"a\": [\n"
            "  1,\n"
            "  2\n"
            " ],\n"
            " \"b\": {}\n"
            "}");
}

TEST(textResult, givesStringsUnquotedAndOtherValuesAsTheyAre) {
  struct row {
    std::string_view raw, want;
  };
  const row rows[] = {
      {R"("done \"now\"\n")", "done \"now\"\n"},
      {"42", "42"},
      {"null", "null"},
      {"1.50", "1.50"},
      {"[]", "[]"},
      {"not json", "not json"},
      {"{\"a\":", "{\"a\":"},
  };
  for (auto [raw, want] : rows) {
    SCOPED_TRACE(raw);
    padded text(raw);
    EXPECT_EQ(onlyText(textResult(text)), want);
  }
}

TEST(textResult, givesAnItemWithoutTextForAnEmptyValue) {
  auto r = textResult("");
  EXPECT_EQ(onlyText(r), std::nullopt);
  EXPECT_EQ(written(r), R"({"content":[{"type":"text"}]})");
}

TEST(textResult, laysAKeptValueOutAsItIsWrittenWithTheSameText) {
  const std::vector<std::string> values = {
      R"({"layers":[{"name":"a \"b\" \\ c","visible":true,"n":-1.5e3}],"empty":{},"none":[]})",
      R"([1,[2,[3,{}]],"x\ny"])",
      R"({"escapes":"\/ \b \f \r \t \u0041 \\\" \\\\ \"\"","":""})",
      "{\"u\":\"\u00e9 \u2028 \u2029 \\u2028 \xe2\x80\xa8 \xf0\x9f\x98\x80\"}",
      R"( { "spaced" : [ 1 , 2 ] } )",
      "42",
      "null",
      R"("a plain string")",
      R"("a \"quoted\" \\ \/ \b\f\n\r\t \u0000\u001f \u2028 \ud83d\ude00 \ud83d \ude00 end")",
      "\"\xc3\xa9 \xe2\x80\xa9 \xff \xed\xa0\x80 \xf0\x9f\x98\x80\"",
      "",
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v);
    const auto kept = std::make_shared<const padded>(v);
    const raw value = trimSpace(kept->view());
    EXPECT_EQ(written(textResult(value, kept)), written(textResult(value)));
  }
}

// What writeJson hands on through a buffer of `piece` bytes, joined.
std::string writtenInPieces(const toolResult& r, std::size_t piece, std::size_t& emits) {
  std::string joined, buffer;
  writeJson(buffer, r, piece, [&](std::string_view bytes) {
    joined += bytes;
    ++emits;
  });
  return joined + buffer;
}

TEST(writeJson, writesInPiecesWhatAppendJsonWritesWhole) {
  // Long strings of many-byte characters and escapes, cut anywhere: no character may
  // be split between pieces, and the pieces join into the same line.
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\\\"<\n";
  std::string quoted;
  appendString(quoted, longText);
  const std::vector<std::string> values = {
      R"({"layers":[{"name":"a \"b\" \\ c","visible":true}],"empty":{},"none":[]})",
      "[" + quoted + ", 1, {\"k\": " + quoted + "}]",
      R"([[[[[]]]]])",
      quoted,
  };
  for (const auto& v : values) {
    const auto kept = std::make_shared<const padded>(v);
    toolResult r = textResult(kept->view(), kept);
    r.content.push_back(content{.type = "text", .text = longText});
    r.isError = true;
    const std::string whole = written(r);
    for (std::size_t piece : {1, 2, 3, 7, 64, 1000, 100000}) {
      SCOPED_TRACE(std::to_string(piece) + " bytes a piece, value " + v.substr(0, 12));
      std::size_t emits = 0;
      EXPECT_EQ(writtenInPieces(r, piece, emits), whole);
      if (piece < v.size() / 4) {
        EXPECT_GT(emits, 2u) << "a large laid-out answer leaves in several pieces";
      }
    }
  }
}

TEST(textValue, laysOutWhatTheProgramWrote) {
  EXPECT_EQ(onlyText(textValue(R"({"saved":"C:\\out.png","bytes":3,"format":"png"})")),
            "{\n \"saved\": \"C:\\\\out.png\",\n \"bytes\": 3,\n \"format\": \"png\"\n}");
}

TEST(errorResult, carriesTheTextAndTheFlag) {
  auto r = errorResult(error{"format must be png, jpg, webp or psd"});
  ASSERT_EQ(r.content.size(), 1u);
  EXPECT_EQ(r.content[0].text, "format must be png, jpg, webp or psd");
  EXPECT_TRUE(r.isError);
}

}  // namespace
}  // namespace qmcp::json
