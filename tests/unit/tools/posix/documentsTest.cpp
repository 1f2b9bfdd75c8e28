// tests/unit/tools/posix/documentsTest.cpp: symbolic links in the allowed folders:
// one that stays inside is allowed by the path given, one that leads out is refused.
#include "tools/documents.hpp"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "unit/tools/documentsFixture.hpp"

namespace qmcp::tools {
namespace {

namespace fs = std::filesystem;

TEST_F(documents, allowedPathGivesThePathGivenNotWhereItsLinkLeads) {
  dir.write("ann/a.psd", "x");
  fs::create_symlink(dir.at("ann/a.psd"), dir.at("ann/alias.psd"));  // a link that stays inside
  fs::create_symlink(dir.at("bob"), dir.at("ann/toBob"));            // into another allowed folder
  struct row {
    std::string in, want;
  };
  const row rows[] = {
      {ann + "/alias.psd", ann + "/alias.psd"},  // the path given, not where it leads
      {ann + "/toBob/b.png", ann + "/toBob/b.png"},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    auto got = allowed(in);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, want);
  }
}

TEST_F(documents, allowedPathRefusesLinksLeadingOut) {
  fs::create_symlink(dir.at("outside/secret.psd"), dir.at("ann/secret.psd"));  // dangling, leads out
  fs::create_symlink(dir.at("outside"), dir.at("ann/out"));
  fs::create_symlink("../../outside", dir.at("bob/rel"));
  struct row {
    std::string in, resolved;
  };
  const row rows[] = {
      {ann + "/secret.psd", ann + "/secret.psd"},  // names the path, not the link's target
      {ann + "/out/new.png", ann + "/out/new.png"},
      {ann + "/out", ann + "/out"},
      {bob + "/rel/x.psd", bob + "/rel/x.psd"},
  };
  for (const auto& [in, resolved] : rows) {
    SCOPED_TRACE(in);
    auto got = allowed(in);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().text, outside(resolved));
  }
}

TEST_F(documents, readSourceRefusesAPipeAtOnce) {
  const std::string fifo = dir.at("ann/pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto got = read(jsonText(fifo), "");  // no writer ever comes: this must not wait for one
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "read " + fifo + ": not a regular file");
}

}  // namespace
}  // namespace qmcp::tools
