// tests/unit/tools/documentsTest.cpp: the allowed folders, reading files, fetching
// addresses and the page call's arguments. Links and junctions in the allowed folders
// are each system's own (posix/, windows/).
#include "tools/documents.hpp"
#include "tools/settings.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "json/base64.hpp"
#include "json/raw.hpp"
#include "link/pageCalls.hpp"
#include "support/base64Text.hpp"
#include "support/homeFolder.hpp"
#include "support/httpServer.hpp"
#include "support/systemFacts.hpp"
#include "unit/platform/scratchFolder.hpp"
#include "unit/tools/documentsFixture.hpp"

namespace qmcp::tools {
namespace {

namespace fs = std::filesystem;

TEST_F(documents, allowedPathGivesTheCleanedAbsolutePath) {
  struct row {
    std::string in, want;
  };
  const row rows[] = {
      {ann + "/a.psd", dir.at("ann/a.psd")},
      {ann, ann},  // the folder itself; reading it fails later
      {ann + "//x/../a.psd", dir.at("ann/a.psd")},
      {ann + "/new/folders/out.png", dir.at("ann/new/folders/out.png")},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    auto got = allowed(in);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, want);
  }
}

TEST_F(documents, allowedPathRefusesPathsOutsideEveryFolder) {
  struct row {
    std::string in, resolved;
  };
  const row rows[] = {
      {dir.at("anna/a.psd"), dir.at("anna/a.psd")},  // shares the prefix "ann"
      {ann + "/../outside/x.psd", dir.at("outside/x.psd")},
      {ann + "/../../x.psd", test::utf8(test::fsPath(dir.root).parent_path()) + test::facts().sep + "x.psd"},
      {dir.root, dir.root},
  };
  for (const auto& [in, resolved] : rows) {
    SCOPED_TRACE(in);
    auto got = allowed(in);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().text, outside(resolved));
  }
}

TEST_F(documents, allowedPathTakesRelativePathsAgainstTheWorkingFolder) {
  {
    workingFolder in(ann);
    auto got = allowed("sub/../a.psd");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, dir.at("ann/a.psd"));
  }
  workingFolder in(dir.at("outside"));
  auto refused = allowed("a.psd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, outside(dir.at("outside/a.psd")));
}

TEST_F(documents, allowedPathExpandsTheHomeFolder) {
  std::expected<std::string, error> got, refused;
  {
    test::homeFolderIs home(ann);
    got = allowed("~/pics/a.psd");
    refused = allowed("~/../a.psd");
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, dir.at("ann/pics/a.psd"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, outside(dir.at("a.psd")));
}

TEST_F(documents, allowedPathNeedsANonEmptyString) {
  for (std::string_view raw : {"", R"("")", "5", "null", "true", "[]", R"({"path":"/a"})"}) {
    SCOPED_TRACE(raw);
    json::padded value(raw);
    auto got = allowedPath(s.roots, value.view());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "a file path is needed");
  }
}

// A document's bytes: read from its file when it has one.
std::string contentOf(document& doc) {
  if (!doc.file) return doc.bytes;
  std::string out(doc.file->size(), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = doc.file->read(std::span(out.data() + got, out.size() - got));
    if (!n || *n == 0) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

TEST_F(documents, readSourceReadsTheFileByItsBaseName) {
  const std::string bytes("\x89PNG\r\n\0\x1a", 8);
  dir.write("ann/pics/a b.png", bytes);
  auto got = read(jsonText(ann + "/pics/x/../a b.png"), "");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->name, "a b.png");
  EXPECT_TRUE(got->file) << "an ordinary file is read as it is sent";
  EXPECT_EQ(contentOf(*got), bytes);
}

TEST_F(documents, readSourcePassesFileErrorsOnNamingTheResolvedPath) {
  auto missing = read(jsonText(ann + "/x/../missing.png"), "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "open " + dir.at("ann/missing.png") + ": " + test::facts().fileNotFoundText);

  auto folder = read(jsonText(ann + "/"), "");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, "read " + ann + ": " + test::facts().readFolderText);
}

TEST_F(documents, readSourceRefusesDocumentsLargerThanAMessageCarries) {
  test::httpServer server;
  server.on("/big.png", {.body = std::string(1000, 'x')});
  server.on("/endless.png", {.declaredLength = "", .generated = UINT64_MAX});
  dir.write("ann/big.psd", std::string(1000, 'x'));
  const std::string limitText = "the document is larger than 999 bytes, the most that can be sent to the editor";
  struct row {
    std::string path, url, error;
  };
  const row rows[] = {
      {jsonText(ann + "/big.psd"), "", "read " + dir.at("ann/big.psd") + ": " + limitText},
      {"", jsonText(server.url("/big.png")), "Get \"" + server.url("/big.png") + "\": " + limitText},
      {"", jsonText(server.url("/endless.png")), "Get \"" + server.url("/endless.png") + "\": " + limitText},
  };
  for (const auto& [path, url, want] : rows) {
    json::padded p(path), u(url);
    auto got = readSource(s.roots, p.view(), u.view(), {.largestBody = 999});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, want);
    auto fits = readSource(s.roots, p.view(), u.view(), {.largestBody = 1000});
    if (url.find("endless") == std::string::npos) {
      EXPECT_TRUE(fits) << fits.error().text;
    }
  }
  // Its Base64 and the call around it fit in one message of 512 MiB.
  EXPECT_EQ(largestDocument(536'870'912), 402'604'032u);
  EXPECT_LE(json::encodedSize(largestDocument(536'870'912)) + (64 << 10), 536'870'912u);
}

TEST_F(documents, readSourcePrefersAPathToAnAddress) {
  test::httpServer server;
  server.on("/a.png", {.body = "fetched"});
  dir.write("ann/a.png", "from disk");
  const std::string url = jsonText(server.url("/a.png"));

  auto got = read(jsonText(ann + "/a.png"), url);
  ASSERT_TRUE(got);
  EXPECT_EQ(contentOf(*got), "from disk");

  auto refused = read(jsonText(dir.at("outside/a.png")), url);  // fails, and still no fetch
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, outside(dir.at("outside/a.png")));

  auto number = read("5", url);
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().text, "a file path is needed");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(documents, readSourceTakesAFalsyPathAsAbsent) {
  test::httpServer server;
  server.on("/a.png", {.body = "fetched"});
  const std::string url = jsonText(server.url("/a.png"));
  for (std::string_view path : {"", R"("")", "null", "false", "0"}) {
    SCOPED_TRACE(path);
    auto got = read(path, url);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(contentOf(*got), "fetched");
    auto neither = read(path, path);
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error().text, "give path or url");
  }
}

TEST_F(documents, readSourceFetchesHttpAddressesOnly) {
  test::httpServer server;
  server.on("/a.png", {.body = "fetched"});
  const std::string upper = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/a.png";
  auto got = read("", jsonText(upper));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(contentOf(*got), "fetched");

  struct row {
    std::string_view url, text;
  };
  const row rows[] = {
      {R"("ftp://127.0.0.1/a.png")", "only http(s) addresses"},
      {R"("file:///etc/hostname")", "only http(s) addresses"},
      {R"("example.com/a.png")", "Invalid URL"},
      {R"("//example.com/a.png")", "Invalid URL"},
      {R"("http://exa mple.com/")", "Invalid URL"},
      {"5", "Invalid URL"},
  };
  for (auto [url, text] : rows) {
    SCOPED_TRACE(url);
    auto refused = read("", url);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, text);
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(documents, readSourceChecksTheStatus) {
  test::httpServer server;
  server.on("/empty.png", {.status = 204});
  auto missing = read("", jsonText(server.url("/missing.png")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "HTTP 404 for " + server.url("/missing.png"));

  auto empty = read("", jsonText(server.url("/empty.png")));
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_EQ(empty->name, "empty.png");
  EXPECT_EQ(contentOf(*empty), "");
}

TEST_F(documents, readSourceNamesTheDocumentFromTheAddressAsked) {
  test::httpServer server;
  struct row {
    std::string_view target, name;
  };
  const row rows[] = {
      {"/pics/a%20b.png", "a b.png"}, {"/pics/a%2Fb.png", "a/b.png"}, {"/pics/", "image"},         {"/", "image"},
      {"/a.png?name=b.png", "a.png"}, {"/a+b.png", "a+b.png"},        {"/moved.png", "moved.png"},  // redirected to
                                                                                                    // /final.jpg
  };
  server.on("/moved.png", {.status = 302, .headers = {{"Location", "/final.jpg"}}});
  for (auto [target, name] : rows) {
    SCOPED_TRACE(target);
    if (target != "/moved.png") server.on(std::string(target), {.body = "x"});
    else server.on("/final.jpg", {.body = "x"});
    auto got = read("", jsonText(server.url(target)));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->name, name);
  }
  // A broken escape fails the address before anything is fetched.
  const std::size_t asked = server.requests().size();
  auto bad = read("", jsonText(server.url("/a%zz.png")));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Invalid URL");
  EXPECT_EQ(server.requests().size(), asked);
}

TEST(nameFromPath, decodesTheLastSegment) {
  struct row {
    std::string_view path, name;
  };
  const row rows[] = {
      {"/a%20b.png", "a b.png"}, {"/x/a%2Fb.png", "a/b.png"}, {"/x/", "image"}, {"", "image"},
      {"a.png", "a.png"},        {"/%41%62.PNG", "Ab.PNG"},   {"/a+b", "a+b"},  {"/%e2%80%a6", "\u2026"},
  };
  for (auto [path, name] : rows) {
    SCOPED_TRACE(path);
    auto got = nameFromPath(path);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, name);
  }
  for (std::string_view bad : {"/a%", "/a%2", "/a%zz", "/%g0.png", "/100%.png"}) {
    SCOPED_TRACE(bad);
    auto got = nameFromPath(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "URI malformed");
  }
}

// The whole arguments as the tab receives them, made in pieces of at most `piece` bytes.
std::string madeWhole(sourceArgs& made, std::size_t piece) {
  const link::madeArgs a = made.args();
  std::string out(a.head);
  std::string buf(piece, '\0');
  for (std::uint64_t left = a.body.size; left > 0;) {
    const auto n = a.body.fill(std::span(buf.data(), std::min<std::uint64_t>(left, piece)));
    EXPECT_GT(n, 0u);
    if (n == 0) break;
    out.append(buf, 0, n);
    left -= n;
  }
  out += a.tail;
  return out;
}

TEST(sourceArgs, makeTheBase64InPiecesThatJoinIntoOneText) {
  document plain{.name = "a \"b\".png", .bytes = "hello"};
  sourceArgs made(json::raw{}, plain);
  EXPECT_EQ(madeWhole(made, 4), R"({"name":"a \"b\".png","base64":"aGVsbG8="})");

  json::padded layer(R"({ "id" : 7 })");
  document empty{.name = "s.psd", .bytes = ""};
  sourceArgs withLayer(layer.view(), empty);
  EXPECT_EQ(withLayer.args().body.size, 0u);
  EXPECT_EQ(madeWhole(withLayer, 4), R"({"layer":{"id":7},"name":"s.psd","base64":""})");

  // Pieces that do not divide the text evenly, and one that takes it whole.
  std::string bytes(1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t piece : {4, 8, 100, 1336, 1 << 20}) {
    SCOPED_TRACE(piece);
    document doc{.name = "d.bin", .bytes = bytes};
    sourceArgs pieces(json::raw{}, doc);
    EXPECT_EQ(pieces.args().body.size, json::encodedSize(bytes.size()));
    EXPECT_EQ(madeWhole(pieces, piece), R"({"name":"d.bin","base64":")" + test::base64Of(bytes) + R"("})");
    EXPECT_EQ(doc.bytes.capacity(), std::string().capacity()) << "the bytes are released once sent";
  }
}

TEST(sourceArgs, makeTheBase64FromTheFileAsItIsRead) {
  test::scratchFolder dir;
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
  const std::string path = dir.write("big.psd", bytes);
  auto file = platform::inputFile::open(path);
  ASSERT_TRUE(file);
  document doc{.name = "big.psd", .file = std::move(*file)};
  sourceArgs made(json::raw{}, doc);
  EXPECT_EQ(made.args().body.size, json::encodedSize(bytes.size()));
  EXPECT_EQ(madeWhole(made, 1 << 20), R"({"name":"big.psd","base64":")" + test::base64Of(bytes) + R"("})");
  EXPECT_FALSE(made.readFault());
}

TEST(sourceArgs, tellWhyAFileThatShrankCouldNotBeSent) {
  test::scratchFolder dir;
  const std::string path = dir.write("shrinks.png", std::string(1 << 20, 'x'));
  auto file = platform::inputFile::open(path);
  ASSERT_TRUE(file);
  document doc{.name = "shrinks.png", .file = std::move(*file)};
  sourceArgs made(json::raw{}, doc);
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);  // cut short after it was opened
  std::string room(1 << 20, '\0');
  const link::madeArgs a = made.args();
  EXPECT_EQ(a.body.fill(room), 0u) << "nothing more is made";
  ASSERT_TRUE(made.readFault());
  EXPECT_EQ(made.readFault()->text, "read " + path + ": the file got shorter while it was sent");
}

}  // namespace
}  // namespace qmcp::tools

// The two tools, with and without a linked tab.
#include "json/base64.hpp"
#include "link/pageCalls.hpp"
#include "tools/localTools.hpp"
#include "unit/tools/tabFixture.hpp"

namespace qmcp::tools {
namespace {

constexpr std::string_view notConnected =
    "Quillomere is not connected. Call open_editor, then allow the link in the tab that opens.";

TEST_F(documents, openDocumentReadsTheFileEvenWithNoTabLinked) {
  dir.write("ann/a.png", "png bytes");
  json::padded present(R"({"path":)" + jsonText(ann + "/a.png") + "}");
  auto got = openDocument(h, s, present.view());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, notConnected);

  // The file is read first: its error wins over the missing tab.
  json::padded missing(R"({"path":)" + jsonText(ann + "/missing.png") + "}");
  auto gone = openDocument(h, s, missing.view());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "open " + dir.at("ann/missing.png") + ": " + test::facts().fileNotFoundText);

  json::padded nothing(R"({"layer":"Logo"})");
  auto neither = replaceSmartObject(h, s, nothing.view());
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().text, "give path or url");

  json::padded notAnObject("[1]");
  auto none = openDocument(h, s, notAnObject.view());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "give path or url");
}

class documentTools : public tabFixture {};

TEST_F(documentTools, openDocumentSendsTheSourceAndGivesTheTabsAnswer) {
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  dir.write("root/pics/a.png", bytes);
  linkAnswering(R"({"document":"a.png","layers":1})");
  json::padded args(R"({"path":)" + jsonText(root + "/pics/a.png") + R"(,"url":"http://127.0.0.1:1/never"})");
  auto got = openDocument(h, s, args.view());
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(onlyText(*got), "{\n \"document\": \"a.png\",\n \"layers\": 1\n}");
  auto calls = received();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, "open");
  EXPECT_EQ(calls[0].args, R"({"name":"a.png","base64":")" + test::base64Of(bytes) + R"("})");
}

TEST_F(documentTools, aDocumentLargerThanOnePieceReachesTheTabWhole) {
  std::string bytes((3 << 20) + 1, '\0');  // the Base64 spans several pieces, the last one short
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
  dir.write("root/big.psd", bytes);
  linkAnswering(R"("opened")");
  json::padded args(R"({"path":)" + jsonText(root + "/big.psd") + "}");
  auto got = openDocument(h, s, args.view());
  ASSERT_TRUE(got) << got.error().text;
  auto calls = received();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].args == R"({"name":"big.psd","base64":")" + test::base64Of(bytes) + R"("})")
      << "the arguments differ";
}

TEST_F(documentTools, replaceSmartObjectPassesTheLayerAsItCame) {
  dir.write("root/logo.svg", "<svg/>");
  linkAnswering(R"("replaced")");
  struct row {
    std::string layer, sent;
  };
  const row rows[] = {
      {R"("layer": "Logo",)", R"({"layer":"Logo",)"},
      {R"("LAYER": { "id" : 4 },)", R"({"layer":{"id":4},)"},
      {"", "{"},  // no layer: the tab answers for it
  };
  for (const auto& [layer, sent] : rows) {
    SCOPED_TRACE(layer);
    json::padded args("{" + layer + R"("path":)" + jsonText(root + "/logo.svg") + "}");
    auto got = replaceSmartObject(h, s, args.view());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(onlyText(*got), "replaced");
    auto calls = received();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().tool, "replaceSmartObject");
    EXPECT_EQ(calls.back().args, sent + R"("name":"logo.svg","base64":"PHN2Zy8+"})");
  }
}

TEST_F(documentTools, aFetchedDocumentReachesTheTab) {
  test::httpServer server;
  server.on("/shots/a%20b.png", {.body = "remote"});
  server.on("/blank", {.status = 204});
  linkAnswering("true");
  json::padded args(R"({"url":")" + server.url("/shots/a%20b.png") + R"("})");
  ASSERT_TRUE(openDocument(h, s, args.view()));
  json::padded blank(R"({"url":")" + server.url("/blank") + R"("})");
  ASSERT_TRUE(openDocument(h, s, blank.view()));
  auto calls = received();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, R"({"name":"a b.png","base64":"cmVtb3Rl"})");
  EXPECT_EQ(calls[1].args, R"({"name":"blank","base64":""})");
}

TEST_F(documentTools, theTabsFailureBecomesTheToolsError) {
  dir.write("root/a.png", "x");
  linkAnswering("", R"("unsupported file")");
  json::padded args(R"({"path":)" + jsonText(root + "/a.png") + "}");
  auto got = openDocument(h, s, args.view());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "unsupported file");
}

}  // namespace
}  // namespace qmcp::tools
