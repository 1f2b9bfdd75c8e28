// tests/unit/platform/windows/filesTest.cpp: replacements, folders and real paths as
// the Windows half makes them: attributes, Windows error codes, a target another
// program holds open, names outside ASCII, and links and junctions.
#include "platform/files.hpp"

#include <filesystem>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/systemError.hpp"
#include "platform/windows/wide.hpp"
#include "support/links.hpp"
#include "unit/platform/filesFixture.hpp"

namespace qmcp::platform {
namespace {

namespace fs = std::filesystem;
using test::contentsOf;

DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(windows::widen(path)->c_str()); }

// Ảnh and Ảnh chụp.png
const std::string photoFolder = "\xe1\xba\xa2nh";
const std::string photoName = "\xe1\xba\xa2nh ch\xe1\xbb\xa5p.png";

TEST_F(files, replaceFileCreatesAndReplacesAnOrdinaryFile) {
  const std::string path = dir.at("out.png");
  ASSERT_TRUE(replaceFile(path, "first"));
  EXPECT_EQ(contentsOf(path), "first");
  const DWORD made = attributesOf(path);
  ASSERT_NE(made, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(made & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);

  ASSERT_TRUE(replaceFile(path, "second, longer"));
  EXPECT_EQ(contentsOf(path), "second, longer");
  ASSERT_TRUE(replaceFile(path, ""));
  EXPECT_EQ(contentsOf(path), "");
  EXPECT_EQ(dir.names(), std::set<std::string>{"out.png"});  // no temporary file left
}

TEST_F(files, namesOutsideAsciiPassWholeThroughEveryCall) {
  const std::string path = dir.at(photoFolder + "/" + photoName);
  ASSERT_TRUE(replaceFile(path, "\x89PNG")) << "the folder is made and the file written";
  EXPECT_EQ(dir.names(photoFolder), std::set<std::string>{photoName});
  auto back = readFile(path);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, "\x89PNG");
  auto real = realPath(path);
  ASSERT_TRUE(real) << real.error().text;
  EXPECT_EQ(*real, path);
  auto missing = readFile(dir.at(photoFolder + "/x" + photoName));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "open " + dir.at(photoFolder + "/x" + photoName) + ": " + reasonText(ERROR_FILE_NOT_FOUND));
}

TEST_F(files, aPathThatIsNoUtf8IsRefusedByName) {
  const std::string bad = dir.at("a\xff.png");
  auto read = readFile(bad);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "open " + bad + ": " + reasonText(ERROR_NO_UNICODE_TRANSLATION));
  auto written = replaceFile(bad, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "open " + bad + ": " + reasonText(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(replaceFileFaults, anyFailureLeavesTheOldFileAndNoTemporary) {
  struct row {
    fileStep step;
    int err;
    std::string_view op;
  };
  const row rows[] = {
      {fileStep::create, ERROR_ACCESS_DENIED, "open"},    {fileStep::write, ERROR_DISK_FULL, "write"},
      {fileStep::write, ERROR_IO_DEVICE, "write"},        {fileStep::flush, ERROR_IO_DEVICE, "sync"},
      {fileStep::close, ERROR_HANDLE_DISK_FULL, "close"}, {fileStep::rename, ERROR_NOT_SAME_DEVICE, "rename"},
  };
  const std::string path = dir.write("out.psd", "the old document");
  for (auto [step, err, op] : rows) {
    const std::string want = std::string(op) + " " + path + ": " + reasonText(err);
    SCOPED_TRACE(want);
    failing = step;
    failErrno = err;
    auto got = replaceFile(path, "a new document that is never seen");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, want);
    EXPECT_EQ(contentsOf(path), "the old document");
    EXPECT_EQ(dir.names(), std::set<std::string>{"out.psd"});
  }
}

// Another program has the target open and did not allow it to be deleted or renamed
// (no FILE_SHARE_DELETE), as an image viewer may: the rename fails and the old file stays.
TEST_F(files, aTargetHeldOpenByAnotherProgramKeepsItsOldBytes) {
  const std::string path = dir.write("out.png", "the old file");
  HANDLE held = ::CreateFileW(windows::widen(path)->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto got = replaceFile(path, "new bytes");
  ::CloseHandle(held);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text == "rename " + path + ": " + reasonText(ERROR_SHARING_VIOLATION) ||
              got.error().text == "rename " + path + ": " + reasonText(ERROR_ACCESS_DENIED))
      << got.error().text;
  EXPECT_EQ(contentsOf(path), "the old file");
  EXPECT_EQ(dir.names(), std::set<std::string>{"out.png"});

  ASSERT_TRUE(replaceFile(path, "new bytes")) << "once let go, it is replaced";
  EXPECT_EQ(contentsOf(path), "new bytes");
}

TEST_F(files, inputFileOpensOnlyFilesOnDisk) {
  // A device name in a folder is the device, on Windows as in DOS.
  for (const std::string& path : {dir.at("NUL"), std::string("\\\\.\\NUL"), dir.at("CON")}) {
    SCOPED_TRACE(path);
    auto got = inputFile::open(path);
    EXPECT_FALSE(got) << "opened";
  }
}

TEST_F(files, createFoldersMakesEveryMissingFolder) {
  const std::string deep = dir.at("a/b/c");
  ASSERT_TRUE(createFolders(deep));
  EXPECT_TRUE(fs::is_directory(test::fsPath(deep)));
  EXPECT_TRUE(createFolders(deep));  // already there
  EXPECT_TRUE(createFolders(dir.root));
  EXPECT_TRUE(createFolders(dir.root.substr(0, 3)));  // the drive's root
}

TEST_F(files, realPathKeepsWhatIsMissingAsWritten) {
  dir.write("in/a.png", "x");
  struct row {
    std::string in, want;
  };
  const row rows[] = {
      {dir.at("in/a.png"), dir.at("in/a.png")},
      {dir.at("in/new/../a.png"), dir.at("in/a.png")},
      {dir.at("in/New/Deeper.png"), dir.at("in/New/Deeper.png")},
      {dir.at("nothing/here.png"), dir.at("nothing/here.png")},
      {dir.at("in/a.png/below"), dir.at("in/a.png/below")},
      {dir.at("in") + "/sub/x.png", dir.at("in/sub/x.png")},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    auto got = realPath(in);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, want);
  }
}

TEST_F(files, realPathFollowsJunctionsAndLinks) {
  dir.write("out/secret.png", "x");
  dir.folder("in");
  ASSERT_TRUE(test::makeLink(dir.at("in/toOut"), dir.at("out"), true));
  struct row {
    std::string in, want;
  };
  const row rows[] = {
      {dir.at("in/toOut"), dir.at("out")},
      {dir.at("in/toOut/secret.png"), dir.at("out/secret.png")},
      {dir.at("in/toOut/new/deeper.png"), dir.at("out/new/deeper.png")},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    auto got = realPath(in);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, want);
  }
}

// A junction to a folder that is gone: Windows shows where it leads, and it is followed
// by that. Wine shows nothing at all where its Unix link leads nowhere, so the path
// reads as one under "in"; but nothing can be made through it, there or where it leads.
TEST_F(files, aLinkToNothingIsFollowedOrLetsNothingThrough) {
  dir.folder("in");
  dir.folder("out");
  ASSERT_TRUE(test::makeLink(dir.at("in/gone"), dir.at("out/gone"), true));
  auto got = realPath(dir.at("in/gone/x.png"));
  ASSERT_TRUE(got) << got.error().text;
  if (!test::underWine()) {
    EXPECT_EQ(*got, dir.at("out/gone/x.png"));
    return;
  }
  EXPECT_EQ(*got, dir.at("in/gone/x.png"));
  auto written = replaceFile(*got, "x");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text.starts_with("mkdir " + dir.at("in/gone") + ": ")) << written.error().text;
  EXPECT_EQ(dir.names("out"), std::set<std::string>{});
}

TEST_F(files, replaceFileWritesThroughALinkAndKeepsIt) {
  const std::string real = dir.write("real/out.png", "old");
  const std::string link = dir.at("link.png");
  if (!test::makeLink(link, real, false)) GTEST_SKIP() << "symbolic links to files need developer mode here";
  ASSERT_TRUE(replaceFile(link, "new"));
  EXPECT_EQ(contentsOf(real), "new");
  EXPECT_EQ(dir.names("real"), std::set<std::string>{"out.png"});
  EXPECT_EQ(dir.names(), (std::set<std::string>{"link.png", "real"}));
}

}  // namespace
}  // namespace qmcp::platform
