// tests/unit/tools/outputTest.cpp: extensions, the export format, the preview caption
// and result, and the export tool's refusals before the tab is asked.
#include "tools/output.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "json/raw.hpp"
#include "json/result.hpp"

namespace qmcp::tools {
namespace {

TEST(extname, takesTheLastFullStopOfTheBaseName) {
  struct row {
    std::string_view path, want;
  };
  const row rows[] = {
      {"a.PNG", ".PNG"}, {"a.b.jpg", ".jpg"}, {"/x/y/a.psd", ".psd"},
      {".png", ""},      {"..png", ""},       {"noextension", ""},
      {"name.", "."},    {"/x.d/file", ""},   {"/x/.hidden.webp", ".webp"},
      {"", ""},          {"/", ""},
  };
  for (auto [path, want] : rows) {
    SCOPED_TRACE(path);
    EXPECT_EQ(extname(path), want);
  }
}

TEST(exportFormat, comesFromTheArgumentThenTheExtensionThenPng) {
  struct row {
    std::string_view path, format, want;
  };
  const row rows[] = {
      {"/d/out.JPEG", "", "jpg"},
      {"/d/out.jpeg", "", "jpg"},
      {"/d/out.Png", "", "png"},
      {"/d/out", "", "png"},
      {"/d/out.", "", "png"},
      {"/d/out.WebP", "", "webp"},
      {"/d/out.psd", "", "psd"},
      {"/d/out.tif", R"("png")", "png"},
      {"/d/out.jpg", R"("png")", "png"},  // the path is never changed to fit
      {"/d/out.png", R"("JPG")", "jpg"},
      {"/d/out.png", R"("")", "png"},
      {"/d/out.psd", "null", "psd"},
      {"/d/out.psd", "false", "psd"},
      {"/d/out.psd", "0", "psd"},
      {"/d/out.tif", R"(["WEBP"])", "webp"},  // read as a page script would: String(["WEBP"])
  };
  for (auto [path, format, want] : rows) {
    SCOPED_TRACE(std::string(path) + " " + std::string(format));
    json::padded f(format);
    auto got = exportFormat(path, f.view());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, want);
  }
}

TEST(exportFormat, refusesAnythingButTheFour) {
  struct row {
    std::string_view path, format;
  };
  const row rows[] = {
      {"/d/out.tif", ""},  {"/d/out.png", R"("jpeg")"}, {"/d/out.png", R"("gif")"},
      {"/d/out.png", "5"}, {"/d/out.png", "true"},      {"/d/out.png", R"({"f":"png"})"},
  };
  for (auto [path, format] : rows) {
    SCOPED_TRACE(std::string(path) + " " + std::string(format));
    json::padded f(format);
    auto got = exportFormat(path, f.view());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "format must be png, jpg, webp or psd");
  }
}

TEST(previewCaption, namesSizeDocumentAndRegion) {
  struct row {
    std::string_view reply, want;
  };
  const row rows[] = {
      {R"({"width":1024,"height":683,"document":"a.psd"})", "1024\u00d7683 preview of a.psd"},
      {R"({"width":1024,"height":683,"document":"a.psd","region":{"left":100,"top":50,"width":200,"height":100},"scale":2})",
       "1024\u00d7683 preview of a.psd (document x 100..300, y 50..150, 2\u00d7 )"},
      {R"({"width":1,"height":1,"document":"d","region":{"left":0.5,"top":0.1,"width":0.25,"height":0.2},"scale":0.5})",
       "1\u00d71 preview of d (document x 0.5..0.75, y 0.1..0.30000000000000004, 0.5\u00d7 )"},
      {R"({"width":1,"height":1,"document":"d","region":{},"scale":1})",
       "1\u00d71 preview of d (document x 0..0, y 0..0, 1\u00d7 )"},
      {R"({"width":1,"height":1,"document":"d","region":{"left":"5","top":null,"width":1e400,"height":-0}})",
       "1\u00d71 preview of d (document x 0..0, y 0..0, undefined\u00d7 )"},
      {R"({"region":null})", "undefined\u00d7undefined preview of undefined"},
      {R"({"region":false,"width":"1"})", "1\u00d7undefined preview of undefined"},
      {R"({"region":0})", "undefined\u00d7undefined preview of undefined"},
      {R"({"region":""})", "undefined\u00d7undefined preview of undefined"},
      {R"({"document":{"name":"a.psd"},"width":[1,2],"height":true})", "1,2\u00d7true preview of [object Object]"},
      {R"("not an object")", "undefined\u00d7undefined preview of undefined"},
      {"", "undefined\u00d7undefined preview of undefined"},
  };
  for (auto [reply, want] : rows) {
    SCOPED_TRACE(reply);
    json::padded r(reply);
    EXPECT_EQ(previewCaption(r.view()), want);
  }
}

TEST(previewResult, givesTheImageThenTheCaption) {
  json::padded reply(R"({"base64":"iVBORw0KGgo=","mime":"image/png","width":2,"height":1,"document":"a.psd"})");
  auto got = previewResult(reply.view());
  ASSERT_EQ(got.content.size(), 2u);
  EXPECT_EQ(got.content[0].type, "image");
  EXPECT_EQ(got.content[0].data, "iVBORw0KGgo=");
  EXPECT_EQ(got.content[0].mimeType, "image/png");
  EXPECT_FALSE(got.content[0].text);
  EXPECT_EQ(got.content[1].type, "text");
  EXPECT_EQ(got.content[1].text, "2\u00d71 preview of a.psd");
  EXPECT_FALSE(got.isError);
}

TEST(previewResult, writesImageDataLeftInTheMessageAsDecodedData) {
  const std::string_view replies[] = {
      R"({"base64":"iVBORw0KGgo=","mime":"image/png","width":2,"height":1})",
      R"({"base64":"iVBO\u0052w0K\/Ggo=","mime":"image/png"})",
      R"({"base64":"","mime":"image/png"})",
      R"({"base64":5})",
      R"({"mime":"image/jpeg"})",
  };
  for (auto reply : replies) {
    SCOPED_TRACE(reply);
    auto kept = std::make_shared<const json::padded>(reply);
    std::string inPlace, copied;
    json::appendJson(inPlace, previewResult(kept->view(), kept));
    json::appendJson(copied, previewResult(kept->view()));
    EXPECT_EQ(inPlace, copied);
  }
}

TEST(previewResult, leavesOutMissingOrMistypedImageMembers) {
  struct row {
    std::string_view reply, data, mime;
  };
  const row rows[] = {
      {R"({"base64":"AAAA"})", "AAAA", ""},
      {R"({"mime":"image/jpeg"})", "", "image/jpeg"},
      {R"({"base64":5,"mime":["image/png"]})", "", ""},
      {"null", "", ""},
  };
  for (auto [reply, data, mime] : rows) {
    SCOPED_TRACE(reply);
    json::padded r(reply);
    auto got = previewResult(r.view());
    ASSERT_EQ(got.content.size(), 2u);
    EXPECT_EQ(got.content[0].data, data);
    EXPECT_EQ(got.content[0].mimeType, mime);
  }
}

}  // namespace
}  // namespace qmcp::tools

// The two tools against a fake tab.
#include <filesystem>

#include "platform/files.hpp"
#include "support/systemFacts.hpp"
#include "tools/localTools.hpp"
#include "unit/tools/outputFixture.hpp"

namespace qmcp::tools {
namespace {

namespace fs = std::filesystem;
using test::contentsOf;

TEST_F(outputTools, getPreviewSendsTheArgumentsCompactedAndGivesImageAndCaption) {
  linkAnswering(R"({"base64":"iVBORw0KGgo=","mime":"image/png","width":1024,"height":683,"document":"a.psd"})");
  json::padded args(R"({ "max_size" : 512, "marks" : [ 1 , 2 ] })");
  auto got = getPreview(h, args.view());
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->content.size(), 2u);
  std::string written;
  json::appendJson(written, *got);
  EXPECT_NE(written.find(R"({"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"})"), std::string::npos)
      << written;
  EXPECT_EQ(got->content[1].text, "1024\u00d7683 preview of a.psd");
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0].tool, "preview");
  EXPECT_EQ(received()[0].args, R"({"max_size":512,"marks":[1,2]})");
}

TEST_F(outputTools, getPreviewPassesTheTabsFailureOn) {
  linkAnswering("", R"("no document open")");
  auto got = getPreview(h, "{}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "no document open");
}

TEST_F(outputTools, exportAsksForTheFormatAndPassesQualityAsItCame) {
  linkAnswering(R"({"base64":""})");
  struct row {
    std::string args, sent;
  };
  const row rows[] = {
      {pathArg("out.JPEG"), R"({"format":"jpg"})"},
      {pathArg("out.Png") + R"(,"quality":80)", R"({"format":"png","quality":80})"},
      {pathArg("out") + R"(,"quality":"80")", R"({"format":"png","quality":"80"})"},
      {pathArg("out.tif") + R"(,"format":"WEBP","quality":0.9)", R"({"format":"webp","quality":0.9})"},
      {pathArg("out.psd") + R"(,"format":"","quality":null)", R"({"format":"psd","quality":null})"},
  };
  for (const auto& [args, sent] : rows) {
    SCOPED_TRACE(args);
    ASSERT_TRUE(exportWith("{" + args + "}"));
    EXPECT_EQ(received().back().tool, "export");
    EXPECT_EQ(received().back().args, sent);
  }
}

TEST_F(outputTools, exportRefusesBeforeAskingTheTab) {
  linkAnswering(R"({"base64":"AAAA"})");
  dir.folder("outside");
  struct row {
    std::string args, text;
  };
  const row rows[] = {
      {"{}", "a file path is needed"},
      {R"({"path":""})", "a file path is needed"},
      {R"({"path":7})", "a file path is needed"},
      {"[]", "a file path is needed"},
      {"{" + pathArg("out.tif") + "}", "format must be png, jpg, webp or psd"},
      {"{" + pathArg("out.png") + R"(,"format":"jpeg"})", "format must be png, jpg, webp or psd"},
      // The folder is tested before the format.
      {R"({"path":)" + test::jsonString(dir.at("outside/out.tif")) + "}",
       dir.at("outside/out.tif") + " is outside the allowed folders (" + root + ")"},
  };
  for (const auto& [args, text] : rows) {
    SCOPED_TRACE(args);
    auto got = exportWith(args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, text);
  }
  EXPECT_TRUE(received().empty());
}

TEST_F(outputTools, exportWritesTheDecodedFileAndReportsIt) {
  linkAnswering(R"({"base64":"aGVs\nbG8=","width":640,"height":{"px":480}})");
  auto got = exportWith("{" + pathArg("new/deeper/out.webp") + "}");
  ASSERT_TRUE(got) << got.error().text;
  const std::string saved = dir.at("root/new/deeper/out.webp");
  EXPECT_EQ(contentsOf(saved), "hello");
  EXPECT_EQ(onlyText(*got),
            "{\n"
            " \"saved\": " +
                test::jsonString(saved) +
                ",\n"
                " \"bytes\": 5,\n"
                " \"format\": \"webp\",\n"
                " \"width\": 640,\n"
                " \"height\": {\n"
                "  \"px\": 480\n"
                " }\n"
                "}");
}

TEST_F(outputTools, exportWithoutBase64WritesAnEmptyFile) {
  linkAnswering(R"({"done":true})");
  const std::string saved = dir.write("root/out.png", "old contents");
  auto got = exportWith("{" + pathArg("out.png") + "}");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(contentsOf(saved), "");
  EXPECT_EQ(onlyText(*got), "{\n \"saved\": " + test::jsonString(saved) + ",\n \"bytes\": 0,\n \"format\": \"png\"\n}");
}

TEST_F(outputTools, exportDecodesEscapedBase64) {
  // "\/" is a legal escape of "/", which Base64 uses; the decoder must see the slash.
  linkAnswering(R"({"base64":"\/w=="})");
  ASSERT_TRUE(exportWith("{" + pathArg("out.png") + "}"));
  EXPECT_EQ(contentsOf(root + "/out.png"), "\xff");
}

TEST_F(outputTools, exportWithBadBase64LeavesEverythingAsItWas) {
  linkAnswering(R"({"base64":"AAA*AAAA"})");
  const std::string old("old\0document", 12);
  const std::string kept = dir.write("root/out.png", old);
  auto got = exportWith("{" + pathArg("out.png") + "}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "illegal base64 data at input byte 3");
  EXPECT_EQ(contentsOf(kept), old);

  auto inNewFolder = exportWith("{" + pathArg("never/made/out.png") + "}");
  ASSERT_FALSE(inNewFolder);
  EXPECT_FALSE(fs::exists(test::fsPath(root + "/never")));
  EXPECT_EQ(dir.names("root"), std::set<std::string>{"out.png"});
}

TEST_F(outputTools, aFailedWriteKeepsTheOldFile) {
  linkAnswering(R"({"base64":"bmV3"})");
  const std::string kept = dir.write("root/out.png", "the old file");
  auto before = platform::injectFileFaults(
      [](platform::fileStep step) { return step == platform::fileStep::write ? test::facts().diskFull : 0; });
  auto got = exportWith("{" + pathArg("out.png") + "}");
  platform::injectFileFaults(std::move(before));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "write " + kept + ": " + test::facts().diskFullText);
  EXPECT_EQ(contentsOf(kept), "the old file");
  EXPECT_EQ(dir.names("root"), std::set<std::string>{"out.png"});
}

TEST_F(outputTools, exportNamesAFolderThatCannotBeMade) {
  linkAnswering(R"({"base64":""})");
  dir.write("root/taken", "a file where a folder should go");
  auto got = exportWith("{" + pathArg("taken/out.png") + "}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "mkdir " + dir.at("root/taken") + ": " + test::facts().notAFolderText);
}

}  // namespace
}  // namespace qmcp::tools
