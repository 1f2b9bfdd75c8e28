// tests/unit/tools/windows/outputTest.cpp: exports on Windows: a junction at the way
// to the target that leads out is never written through; a target another program
// holds open keeps its bytes; a document named outside ASCII is saved by its name.
#include <filesystem>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/wide.hpp"
#include "support/links.hpp"
#include "unit/tools/outputFixture.hpp"

namespace qmcp::tools {
namespace {

namespace fs = std::filesystem;
using test::contentsOf;

TEST_F(outputTools, exportRefusesAJunctionLeadingOutBeforeAskingTheTab) {
  linkAnswering(R"({"base64":"AAAA"})");
  dir.folder("outside");
  ASSERT_TRUE(test::makeLink(dir.at("root/out"), dir.at("outside"), true));
  auto got = exportWith("{" + pathArg("out/victim.png") + "}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, dir.at("root/out/victim.png") + " is outside the allowed folders (" + root + ")");
  EXPECT_TRUE(received().empty());
  EXPECT_FALSE(fs::exists(test::fsPath(dir.at("outside/victim.png"))));
}

TEST_F(outputTools, exportFailsWhenItsFolderBecomesAJunctionOutDuringTheTabsWork) {
  dir.folder("root/sub");
  dir.folder("outside");
  beforeAnswer = [&] {
    fs::rename(test::fsPath(dir.at("root/sub")), test::fsPath(dir.at("root/old")));
    ASSERT_TRUE(test::makeLink(dir.at("root/sub"), dir.at("outside"), true));
  };
  linkAnswering(R"({"base64":"AAAA"})");
  auto got = exportWith("{" + pathArg("sub/x.png") + "}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, dir.at("root/sub/x.png") + " is outside the allowed folders (" + root + ")");
  EXPECT_EQ(received().size(), 1u);
  EXPECT_TRUE(fs::is_empty(test::fsPath(dir.at("outside"))));
  EXPECT_TRUE(fs::is_empty(test::fsPath(dir.at("root/old"))));
}

TEST_F(outputTools, exportToATargetHeldOpenKeepsTheOldFile) {
  linkAnswering(R"({"base64":"bmV3"})");
  const std::string kept = dir.write("root/out.png", "the old file");
  // Open as a viewer might hold it: others may read and write, but not delete or rename.
  HANDLE held = ::CreateFileW(platform::windows::widen(kept)->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto got = exportWith("{" + pathArg("out.png") + "}");
  ::CloseHandle(held);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text.starts_with("rename " + kept + ": ")) << got.error().text;
  EXPECT_EQ(contentsOf(kept), "the old file");
  EXPECT_EQ(dir.names("root"), std::set<std::string>{"out.png"});
}

TEST_F(outputTools, exportSavesADocumentNamedOutsideAscii) {
  linkAnswering(R"({"base64":"aGVsbG8="})");
  // Ảnh/Ảnh chụp.png
  const std::string folder = "\xe1\xba\xa2nh", name = "\xe1\xba\xa2nh ch\xe1\xbb\xa5p.png";
  auto got = exportWith("{" + pathArg(folder + "/" + name) + "}");
  ASSERT_TRUE(got) << got.error().text;
  const std::string saved = dir.at("root/" + folder + "/" + name);
  EXPECT_EQ(contentsOf(saved), "hello");
  EXPECT_EQ(dir.names("root/" + folder), std::set<std::string>{name});
  EXPECT_EQ(onlyText(*got), "{\n \"saved\": " + test::jsonString(saved) + ",\n \"bytes\": 5,\n \"format\": \"png\"\n}");
}

}  // namespace
}  // namespace qmcp::tools
