// tests/unit/platform/pathsTest.cpp: cleaning, absolute paths, home expansion and the
// folder test, by POSIX rules and by the Windows rules.
#include "platform/paths.hpp"

#include <cstdlib>
#include <optional>

#include <unistd.h>

#include <gtest/gtest.h>

#include "unit/platform/scratchFolder.hpp"

namespace qmcp::platform {
namespace {

// Sets HOME for one test and puts the old value back.
class homeIs {
 public:
  explicit homeIs(const char* value) {
    if (const char* old = std::getenv("HOME")) before = old;
    if (value) ::setenv("HOME", value, 1);
    else ::unsetenv("HOME");
  }
  ~homeIs() {
    if (before) ::setenv("HOME", before->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> before;
};

TEST(absolutePath, cleansAbsolutePaths) {
  struct row { std::string_view in, want; };
  const row rows[] = {
      {"/a/b/c", "/a/b/c"},      {"/a//b///c/", "/a/b/c"}, {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},     {"/..", "/"},             {"/../a/../../b", "/b"},
      {"/", "/"},                {"//", "/"},              {"/a/b/c/../../..", "/"},
      {"/a\\b", "/a\\b"},  // a backslash is an ordinary byte here
  };
  for (auto [in, want] : rows) {
    SCOPED_TRACE(in);
    auto got = absolutePath(in);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }
}

TEST(absolutePath, takesRelativePathsAgainstTheWorkingFolder) {
  char buf[4096];
  ASSERT_TRUE(::getcwd(buf, sizeof buf));
  const std::string wd = buf;
  struct row { std::string_view in; std::string want; };
  const row rows[] = {
      {"a.psd", wd + "/a.psd"}, {"./x/../a.psd", wd + "/a.psd"}, {"", wd}, {".", wd},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    auto got = absolutePath(in);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }
}

TEST(joinPath, foldsAndResolves) {
  EXPECT_EQ(joinPath("/home/ann", "pics/../a.png"), "/home/ann/a.png");
  EXPECT_EQ(joinPath("/home/ann", ""), "/home/ann");
  EXPECT_EQ(joinPath("/home/ann/", "//x"), "/home/ann/x");
  EXPECT_EQ(joinPath("", "a//b"), "a/b");
}

TEST(expandHome, replacesOnlyALeadingTildeOrTildeSlash) {
  homeIs home("/home/ann");
  struct row { std::string_view in, want; };
  const row rows[] = {
      {"~", "/home/ann"},
      {"~/", "/home/ann"},
      {"~/pics//a.png", "/home/ann/pics/a.png"},
      {"~/../bob/a.png", "/home/bob/a.png"},
      {"~bob/a.png", "~bob/a.png"},
      {"~\\a.png", "~\\a.png"},
      {"a/~/b", "a/~/b"},
      {"/abs/a.png", "/abs/a.png"},
  };
  for (auto [in, want] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(expandHome(in), want);
  }
}

TEST(homeFolder, prefersHomeThenThePasswordDatabase) {
  {
    homeIs home("/somewhere/else");
    EXPECT_EQ(homeFolder(), "/somewhere/else");
  }
  homeIs none(nullptr);
  auto fromDatabase = homeFolder();
  ASSERT_TRUE(fromDatabase);  // every account in the database has a folder
  EXPECT_FALSE(fromDatabase->empty());
}

TEST(baseName, givesTheLastElement) {
  struct row { std::string_view in, want; };
  const row rows[] = {
      {"/a/b.png", "b.png"}, {"/a/b/", "b"}, {"b.png", "b.png"}, {"/", "/"}, {"", "."}, {"///", "/"},
  };
  for (auto [in, want] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(baseName(in), want);
  }
}

TEST(executablePath, namesTheRunningBinary) {
  auto self = executablePath();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->starts_with("/"));
  EXPECT_TRUE(std::filesystem::equivalent(*self, "/proc/self/exe"));
}

TEST(withinFolder, comparesWholeElementsByteForByte) {
  struct row { std::string_view path, folder; char sep; bool want; };
  const row rows[] = {
      {"/home/ann/a.psd", "/home/ann", '/', true},
      {"/home/ann", "/home/ann", '/', true},
      {"/home/anna/a.psd", "/home/ann", '/', false},
      {"/home/Ann/a.psd", "/home/ann", '/', false},
      {"/home", "/home/ann", '/', false},
      {"/anything/at/all", "/", '/', true},
      // The Windows rules with the folder C:\Users\ann.
      {"C:\\Users\\ann\\a.psd", "C:\\Users\\ann", '\\', true},
      {"C:\\Users\\ann", "C:\\Users\\ann", '\\', true},
      {"C:\\Users\\anna\\a.psd", "C:\\Users\\ann", '\\', false},
      {"C:\\users\\ann\\a.psd", "C:\\Users\\ann", '\\', false},
      {"C:\\Users\\ann/a.psd", "C:\\Users\\ann", '\\', false},
      // A drive root allows the whole drive, and only that drive.
      {"C:\\x\\y.psd", "C:\\", '\\', true},
      {"D:\\x\\y.psd", "C:\\", '\\', false},
  };
  for (auto [path, folder, sep, want] : rows) {
    SCOPED_TRACE(std::string(path) + " in " + std::string(folder));
    EXPECT_EQ(withinFolder(path, folder, sep), want);
  }
}

TEST(windowsClean, foldsSeparatorsAndResolvesDots) {
  struct row { std::string_view in, want; };
  const row rows[] = {
      {"C:\\Users\\ann\\a.psd", "C:\\Users\\ann\\a.psd"},
      {"C:/Users/ann/a.psd", "C:\\Users\\ann\\a.psd"},
      {"C:\\Users\\ann\\..\\x.psd", "C:\\Users\\x.psd"},
      {"C:\\\\Users\\.\\ann\\\\", "C:\\Users\\ann"},
      {"C:\\..\\..", "C:\\"},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"\\\\host\\share\\dir\\..\\a.psd", "\\\\host\\share\\a.psd"},
      {"//host/share/a.psd", "\\\\host\\share\\a.psd"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"a\\..\\..\\b", "..\\b"},
      {"", "."},
  };
  for (auto [in, want] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(windows::clean(in), want);
  }
}

TEST(windowsAbsolutePath, resolvesAgainstTheWorkingFolder) {
  const std::string_view wd = "C:\\Users\\ann\\work";
  struct row { std::string_view in, want; };
  const row rows[] = {
      {"C:\\Users\\ann\\a.psd", "C:\\Users\\ann\\a.psd"},
      {"C:/Users/ann/pics/a.psd", "C:\\Users\\ann\\pics\\a.psd"},
      {"C:\\Users\\ann\\..\\x.psd", "C:\\Users\\x.psd"},
      {"a.psd", "C:\\Users\\ann\\work\\a.psd"},
      {"../a.psd", "C:\\Users\\ann\\a.psd"},
      {"..\\..\\..\\..\\a.psd", "C:\\a.psd"},
      {"", "C:\\Users\\ann\\work"},
      {"\\x\\a.psd", "C:\\x\\a.psd"},        // rooted on the working folder's drive
      {"c:a.psd", "C:\\Users\\ann\\work\\a.psd"},  // the working folder, on that drive
      {"D:a.psd", "D:\\a.psd"},              // another drive: its root
      {"\\\\host\\share\\a.psd", "\\\\host\\share\\a.psd"},
  };
  for (auto [in, want] : rows) {
    SCOPED_TRACE(in);
    auto got = windows::absolutePath(in, wd);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }
  auto bad = windows::absolutePath(std::string_view("a\0b", 3), wd);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "invalid argument");
}

TEST(windowsAbsolutePath, withTheFolderTestAllowsOnlyWhatLiesUnderAnn) {
  // The allowed-folder rule as the Windows build applies it to C:\Users\ann.
  const std::string_view root = "C:\\Users\\ann";
  struct row { std::string_view in; bool allowed; };
  const row rows[] = {
      {"C:\\Users\\ann\\a.psd", true},  {"C:\\Users\\ann", true},
      {"C:\\Users\\anna\\a.psd", false}, {"C:\\Users\\ann\\..\\x.psd", false},
      {"C:\\users\\ann\\a.psd", false},  {"C:/Users/ann/sub/a.psd", true},
      {"a.psd", true},                   {"..\\..\\x.psd", false},
  };
  for (auto [in, allowed] : rows) {
    SCOPED_TRACE(in);
    auto abs = windows::absolutePath(in, "C:\\Users\\ann\\work");
    ASSERT_TRUE(abs);
    EXPECT_EQ(withinFolder(*abs, root, '\\'), allowed);
  }
}

TEST(windowsExpandHome, joinsWithBackslashesAndLeavesTildeBackslashAlone) {
  const std::string_view home = "C:\\Users\\ann";
  struct row { std::string_view in, want; };
  const row rows[] = {
      {"~", "C:\\Users\\ann"},
      {"~/pics/a.psd", "C:\\Users\\ann\\pics\\a.psd"},
      {"~/", "C:\\Users\\ann"},
      {"~\\pics\\a.psd", "~\\pics\\a.psd"},
      {"~bob/a.psd", "~bob/a.psd"},
  };
  for (auto [in, want] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(windows::expandHome(in, home), want);
  }
}

TEST(windowsBaseName, dropsTheVolume) {
  EXPECT_EQ(windows::baseName("C:\\Users\\ann\\a.psd"), "a.psd");
  EXPECT_EQ(windows::baseName("C:/Users/ann/"), "ann");
  EXPECT_EQ(windows::baseName("C:\\"), "\\");
  EXPECT_EQ(windows::baseName("C:"), ".");
}

}  // namespace
}  // namespace qmcp::platform
