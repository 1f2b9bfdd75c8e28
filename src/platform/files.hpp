// platform/files.hpp: whole files in and out, folders, and where a path really leads
// once its links are followed. Errors name the path: "open /a/b.png: no such file or directory".
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"

namespace qmcp::platform {

// All the bytes of the file at `path`.
[[nodiscard]] std::expected<std::string, error> readFile(std::string_view path);

// Puts `data` in place of the file at `path` so that a failure never loses the old
// file: the bytes go to a temporary file in the same folder, are flushed to disk and
// then renamed over the target. On any failure the temporary file is removed and the
// old file stays as it was. A link at `path` is followed, so the file it leads to is
// replaced and the link stays. A new file gets mode 0644 (less the umask); an existing
// one keeps its permission bits.
[[nodiscard]] std::expected<void, error> replaceFile(std::string_view path, std::string_view data);

// Creates the folder `path` and every missing folder above it with mode 0755; folders
// that exist already are fine.
[[nodiscard]] std::expected<void, error> createFolders(std::string_view path);

// The absolute path with every link on it followed, "." and ".." resolved. Elements
// that do not exist are kept as written, so a new file's path is its deepest existing
// folder's real path followed by the rest. Fails on a loop of links or an element the
// system will not show.
[[nodiscard]] std::expected<std::string, error> realPath(std::string_view path);

// The system calls that replaceFile makes, replaceable so that tests can make each
// of them fail: a read-only folder does not stop a process running as root.
struct fileCalls {
  int (*open)(const char* path, int flags, unsigned mode);
  long (*write)(int fd, const void* buf, std::size_t n);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
};

// The real system calls.
[[nodiscard]] fileCalls systemFileCalls();
// Makes replaceFile use `calls` from now on and gives back the ones it used before.
// For tests, which swap them while nothing else writes files.
fileCalls useFileCalls(const fileCalls& calls);

}  // namespace qmcp::platform
