// tests/unit/tools/posix/outputTest.cpp: a symbolic link at an export's target that
// leads out of the allowed folders is never written through.
#include <filesystem>

#include <gtest/gtest.h>

#include "unit/tools/outputFixture.hpp"

namespace qmcp::tools {
namespace {

namespace fs = std::filesystem;

TEST_F(outputTools, exportRefusesALinkLeadingOutBeforeAskingTheTab) {
  linkAnswering(R"({"base64":"AAAA"})");
  dir.folder("outside");
  fs::create_symlink(dir.at("outside/victim.png"), dir.at("root/link.png"));
  // A link at the target leading out is never written through.
  auto got = exportWith("{" + pathArg("link.png") + "}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, root + "/link.png is outside the allowed folders (" + root + ")");
  EXPECT_TRUE(received().empty());
  EXPECT_FALSE(fs::exists(dir.at("outside/victim.png")));
}

TEST_F(outputTools, exportFailsWhenItsFolderBecomesALinkOutDuringTheTabsWork) {
  dir.folder("root/sub");
  dir.folder("outside");
  beforeAnswer = [&] {
    fs::rename(dir.at("root/sub"), dir.at("root/old"));
    fs::create_directory_symlink(dir.at("outside"), dir.at("root/sub"));
  };
  linkAnswering(R"({"base64":"AAAA"})");
  auto got = exportWith("{" + pathArg("sub/x.png") + "}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, root + "/sub/x.png is outside the allowed folders (" + root + ")");
  EXPECT_EQ(received().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir.at("outside")));
  EXPECT_TRUE(fs::is_empty(dir.at("root/old")));
}

}  // namespace
}  // namespace qmcp::tools
