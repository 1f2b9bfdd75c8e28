// tests/unit/platform/posix/filesTest.cpp: modes, links and errno values in files,
// replacements and real paths, as the POSIX half gives them.
#include "platform/files.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "unit/platform/filesFixture.hpp"

namespace qmcp::platform {
namespace {

namespace fs = std::filesystem;
using test::contentsOf;

mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(files, replaceFileCreatesAndReplaces) {
  const std::string path = dir.at("out.png");
  ASSERT_TRUE(replaceFile(path, "first"));
  EXPECT_EQ(contentsOf(path), "first");
  EXPECT_EQ(modeOf(path), 0644 & ~currentUmask());

  ASSERT_TRUE(replaceFile(path, "second, longer"));
  EXPECT_EQ(contentsOf(path), "second, longer");
  ASSERT_TRUE(replaceFile(path, ""));
  EXPECT_EQ(contentsOf(path), "");
  EXPECT_EQ(dir.names(), std::set<std::string>{"out.png"});  // no temporary file left
}

TEST_F(files, replaceFileKeepsTheModeOfAnExistingFile) {
  const std::string path = dir.write("out.png", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(replaceFile(path, "new"));
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(files, replaceFileWritesThroughALinkAndKeepsIt) {
  const std::string real = dir.write("real/out.png", "old");
  const std::string link = dir.at("link.png");
  fs::create_symlink("real/out.png", link);
  ASSERT_TRUE(replaceFile(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contentsOf(real), "new");
  EXPECT_EQ(dir.names("real"), std::set<std::string>{"out.png"});
}

TEST_F(replaceFileFaults, anyFailureLeavesTheOldFileAndNoTemporary) {
  struct row {
    fileStep step;
    int err;
    std::string_view text;
  };
  const row rows[] = {
      {fileStep::create, EACCES, "open %: permission denied"},
      {fileStep::write, ENOSPC, "write %: no space left on device"},
      {fileStep::write, EIO, "write %: input/output error"},
      {fileStep::flush, EIO, "sync %: input/output error"},
      {fileStep::close, EDQUOT, "close %: disk quota exceeded"},
      {fileStep::rename, EXDEV, "rename %: invalid cross-device link"},
  };
  const std::string path = dir.write("out.psd", "the old document");
  for (auto [step, err, text] : rows) {
    SCOPED_TRACE(text);
    failing = step;
    failErrno = err;
    auto got = replaceFile(path, "a new document that is never seen");
    ASSERT_FALSE(got);
    std::string want(text);
    want.replace(want.find('%'), 1, path);
    EXPECT_EQ(got.error().text, want);
    EXPECT_EQ(contentsOf(path), "the old document");
    EXPECT_EQ(dir.names(), std::set<std::string>{"out.psd"});
  }
}

TEST_F(files, inputFileOpensOnlyRegularFiles) {
  const std::string fifo = dir.at("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO with no writer would hold the open for ever; a device may never end.
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    auto got = inputFile::open(path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "read " + path + ": not a regular file");
  }
}

// Where a replacement may land is asked when it begins and again as it is renamed
// into place: a folder swapped for a link to elsewhere in between leads nowhere.
class placeChecks : public files {
 protected:
  void SetUp() override {
    inside = dir.folder("root") + "/sub";
    ASSERT_TRUE(createFolders(inside));
    dir.folder("outside");
    realRoot = *realPath(dir.at("root"));
  }
  // Allows real folders in root.
  placeCheck withinRoot() {
    return [this](std::string_view real) -> std::expected<void, error> {
      asked.emplace_back(real);
      if (real == realRoot || real.starts_with(realRoot + "/")) return {};
      return std::unexpected(error{std::string(real) + " is outside"});
    };
  }
  // Swaps root/sub for a link to outside, keeping the old folder as root/old.
  void swapForALink() {
    fs::rename(dir.at("root/sub"), dir.at("root/old"));
    fs::create_directory_symlink(dir.at("outside"), dir.at("root/sub"));
  }
  std::string inside, realRoot;
  std::vector<std::string> asked;
};

TEST_F(placeChecks, aFolderSwappedWhileWritingKeepsTheFileInside) {
  auto r = replacement::begin(inside + "/x.png", withinRoot());
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(r->write("bytes"));
  swapForALink();
  auto done = r->commit();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "rename " + inside + "/x.png: its folder was moved while the file was written");
  r = std::unexpected(error{});  // lets the replacement go
  EXPECT_TRUE(fs::is_empty(dir.at("outside")));
  EXPECT_TRUE(fs::is_empty(dir.at("root/old"))) << "the temporary file is removed where it is";
}

TEST_F(placeChecks, aFolderThatLeadsOutIsRefusedBeforeAndAtTheRename) {
  swapForALink();
  auto before = replacement::begin(inside + "/x.png", withinRoot());
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text, *realPath(dir.at("outside")) + " is outside");

  // Swapped in after the check at the start and before the file was made: the file is
  // made there, but never renamed into place, and nothing stays.
  fs::remove(dir.at("root/sub"));
  fs::rename(dir.at("root/old"), dir.at("root/sub"));
  int checks = 0;
  placeCheck swapAfterFirst = [&, inner = withinRoot()](std::string_view real) {
    auto ok = inner(real);
    if (++checks == 1) swapForALink();
    return ok;
  };
  auto r = replacement::begin(inside + "/deeper/x.png", swapAfterFirst);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(r->write("bytes"));
  auto done = r->commit();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, *realPath(dir.at("outside")) + "/deeper is outside");
  r = std::unexpected(error{});  // lets the replacement go
  EXPECT_TRUE(fs::is_empty(dir.at("outside"))) << "the folder made and the file are gone";
}

TEST_F(placeChecks, aFolderLeftInPlaceIsAskedTwiceAndReplaced) {
  ASSERT_TRUE(replaceFile(inside + "/x.png", "first", withinRoot()));
  ASSERT_TRUE(replaceFile(inside + "/x.png", "second", withinRoot()));
  EXPECT_EQ(contentsOf(inside + "/x.png"), "second");
  EXPECT_EQ(asked, std::vector<std::string>(4, realRoot + "/sub"));
}

TEST_F(files, createFoldersMakesEveryMissingFolder) {
  const std::string deep = dir.at("a/b/c");
  ASSERT_TRUE(createFolders(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(modeOf(dir.at("a")), 0755 & ~currentUmask());
  EXPECT_EQ(modeOf(deep), 0755 & ~currentUmask());
  EXPECT_TRUE(createFolders(deep));  // already there
  EXPECT_TRUE(createFolders(dir.root));
}

TEST_F(files, realPathFollowsLinks) {
  dir.write("in/a.png", "x");
  dir.folder("out");
  fs::create_symlink(dir.at("out"), dir.at("in/toOut"));          // absolute target
  fs::create_symlink("../out/secret.png", dir.at("in/rel.png"));  // relative, dangling
  fs::create_symlink("toOut", dir.at("in/chain"));                // a link to a link
  fs::create_symlink("missing/../../out", dir.at("in/throughMissing"));

  struct row {
    std::string in, want;
  };
  const row rows[] = {
      {dir.at("in/a.png"), dir.at("in/a.png")},
      {dir.at("in/toOut"), dir.at("out")},
      {dir.at("in/toOut/new/deeper.png"), dir.at("out/new/deeper.png")},
      {dir.at("in/rel.png"), dir.at("out/secret.png")},
      {dir.at("in/chain/x.png"), dir.at("out/x.png")},
      {dir.at("in/throughMissing/x.png"), dir.at("out/x.png")},
      {dir.at("in/new/../a.png"), dir.at("in/a.png")},
      {dir.at("nothing/here.png"), dir.at("nothing/here.png")},
      {dir.at("in/a.png/below"), dir.at("in/a.png/below")},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    auto got = realPath(in);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, want);
  }
}

TEST_F(files, realPathStopsAtALoop) {
  fs::create_symlink("b", dir.at("a"));
  fs::create_symlink("a", dir.at("b"));
  const std::string path = dir.at("a/x.png");
  auto got = realPath(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "lstat " + path + ": too many levels of symbolic links");
}

}  // namespace
}  // namespace qmcp::platform
