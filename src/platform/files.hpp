// platform/files.hpp: whole files in and out, folders, and where a path really leads
// once its links are followed. Errors name the path: "open /a/b.png: no such file or directory".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/handle.hpp"

namespace qmcp::platform {

// All the bytes of the file at `path`.
[[nodiscard]] std::expected<std::string, error> readFile(std::string_view path);

// A file read from its start in pieces, so that a large document passes through a
// small buffer instead of being held whole. Only an ordinary file opens: a pipe or a
// device (which may never end, or never start) fails with "read <path>: not a regular
// file" at once. Errors name the path as given.
class inputFile {
 public:
  [[nodiscard]] static std::expected<inputFile, error> open(std::string_view path);
  inputFile(inputFile&& other) noexcept;
  inputFile& operator=(inputFile&& other) noexcept;
  ~inputFile();

  // The file's size when it was opened.
  [[nodiscard]] std::uint64_t size() const { return length; }
  // The path it was opened by.
  [[nodiscard]] const std::string& path() const { return named; }
  // Reads the next bytes into `into`: how many, 0 at the end of the file.
  [[nodiscard]] std::expected<std::size_t, error> read(std::span<char> into);

 private:
  inputFile(fileHandle opened, std::string path, std::uint64_t size)
      : handle(opened), named(std::move(path)), length(size) {}
  void close();  // the system's half: closes `handle` if it is open
  fileHandle handle;
  std::string named;
  std::uint64_t length;
};

// The error of a path that names something other than an ordinary file or a folder.
[[nodiscard]] error notRegularFile(std::string_view path);

// Asked with the real folder (every link followed) that a replacement's file is made
// in: at begin(), and again at commit() just before the file is renamed into place. An
// error stops the replacement there and is returned, and what was made is removed: a
// folder that another process swaps for a link meanwhile cannot lead the file anywhere
// the caller does not allow.
using placeCheck = std::function<std::expected<void, error>(std::string_view realFolder)>;

// A new file put in place of the one at `target` only once it is whole, so a failure
// never loses the old file: the bytes go to a temporary file in the same folder, are
// flushed to disk and renamed over the target. Missing folders on the way are made
// (mode 0755). A link at `target` is followed, so the file it leads to is replaced and
// the link stays. A new file gets mode 0644 (less the umask); an existing one keeps its
// permission bits. Until commit() succeeds, destroying it removes the temporary file
// and the folders it made. Errors name the target as given.
class replacement {
 public:
  [[nodiscard]] static std::expected<replacement, error> begin(std::string_view target, placeCheck check = {});
  replacement(replacement&& other) noexcept;
  replacement& operator=(replacement&& other) noexcept;
  ~replacement();

  [[nodiscard]] std::expected<void, error> write(std::string_view bytes);
  // Flushes, closes and renames the temporary file over the target, in the folder
  // where the temporary file really is once the place check has passed it.
  [[nodiscard]] std::expected<void, error> commit();
  // The bytes written so far.
  [[nodiscard]] std::uint64_t size() const { return written; }

 private:
  replacement() = default;
  void discard();
  // The real folder the temporary file is in now.
  [[nodiscard]] std::expected<std::string, error> landing() const;

  fileHandle handle = invalidFile;
  std::string shown;                     // the target as the caller named it, for errors
  std::string target;                    // where the file goes, its links followed
  std::string temp;                      // the temporary file beside it
  std::vector<std::string> madeFolders;  // folders begin() made, outermost first
  placeCheck allowed;
  // POSIX: the folder the temporary file is made in, held open so that the file is
  // renamed or removed there even if the folder moves; invalid on Windows, where the
  // file's own handle says where it is.
  fileHandle folder = invalidFile;
  std::uint64_t written = 0;
  std::uint64_t flushed = 0;  // bytes the disk has been asked to start on
};

// replacement's steps in one go.
[[nodiscard]] std::expected<void, error> replaceFile(std::string_view path, std::string_view data,
                                                     placeCheck check = {});

// Creates the folder `path` and every missing folder above it with mode 0755; folders
// that exist already are fine.
[[nodiscard]] std::expected<void, error> createFolders(std::string_view path);

// The absolute path with every link on it followed, "." and ".." resolved. Elements
// that do not exist are kept as written, so a new file's path is its deepest existing
// folder's real path followed by the rest. Fails on a loop of links or an element the
// system will not show.
[[nodiscard]] std::expected<std::string, error> realPath(std::string_view path);

// The steps of a replacement that tests can make fail, since a read-only folder does
// not stop a process running as root (as CI does).
enum class fileStep { create, write, flush, close, rename };
// Asked before each step: 0 lets the step run; a positive value is a system error code
// (errno on POSIX, a Windows error code on Windows) that the step fails with instead; for a write, -n lets it write at
// most n bytes, as a short write does.
using fileFaults = std::function<int(fileStep step)>;
// Makes replacements ask `faults` from now on and gives back what they asked before.
// For tests, which swap them while nothing else writes files.
fileFaults injectFileFaults(fileFaults faults);

// What each system's half of files.cpp takes from the portable part, so that the seam
// and the naming of temporary files are written once.
namespace detail {
// What the seam says of `step`: 0 to run it, else as fileFaults says.
[[nodiscard]] int faultFor(fileStep step);
// Twelve random lower-case hexadecimal digits, for a temporary file's name.
[[nodiscard]] std::string randomSuffix();
// How many of the `left` bytes a replacement's next write takes, or the system error
// code the seam makes it fail with.
[[nodiscard]] std::expected<std::size_t, int> writePiece(std::size_t left);
}  // namespace detail

}  // namespace qmcp::platform
