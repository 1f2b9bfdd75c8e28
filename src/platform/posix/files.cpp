// platform/posix/files.cpp: POSIX files, folders and links.
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.hpp"
#include "platform/systemError.hpp"

namespace qmcp::platform {
namespace {

using detail::faultFor;
using detail::randomSuffix;
using detail::writePiece;

bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Makes the missing folders of `path` from the top down, adding each one made to
// `made`; the first one that cannot be made is the error.
std::expected<void, error> makeFolders(std::string_view path, std::vector<std::string>& made) {
  if (hasNul(path)) return std::unexpected(systemError("mkdir", path, EINVAL));
  auto abs = absolutePath(path);
  if (!abs) return std::unexpected(abs.error());
  const std::string& full = *abs;
  struct stat st {};
  if (::stat(full.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(systemError("mkdir", full, ENOTDIR));
  }
  std::size_t pos = 0;
  while (pos < full.size()) {
    std::size_t next = full.find('/', pos + 1);
    if (next == std::string::npos) next = full.size();
    std::string step = full.substr(0, next);
    pos = next;
    if (step.empty() || step == "/") continue;
    if (::mkdir(step.c_str(), 0755) == 0) {
      made.push_back(std::move(step));
      continue;
    }
    const int err = errno;
    if (err == EEXIST && ::stat(step.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return std::unexpected(systemError("mkdir", step, ENOTDIR));
    }
    return std::unexpected(systemError("mkdir", step, err));
  }
  return {};
}

void removeFolders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) (void)::rmdir(it->c_str());
}

}  // namespace

std::expected<inputFile, error> inputFile::open(std::string_view path) {
  if (hasNul(path)) return std::unexpected(systemError("open", path, EINVAL));
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(systemError("stat", path, err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(systemError("read", path, EISDIR));  // as reading it would say
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(notRegularFile(path));
  }
  return inputFile(fd, std::string(path), static_cast<std::uint64_t>(st.st_size));
}

void inputFile::close() {
  if (handle != invalidFile) ::close(handle);
  handle = invalidFile;
}

std::expected<std::size_t, error> inputFile::read(std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(handle, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(systemError("read", named, errno));
  }
}

std::expected<replacement, error> replacement::begin(std::string_view path, placeCheck check) {
  if (hasNul(path)) return std::unexpected(systemError("open", path, EINVAL));
  replacement r;
  r.shown = path;
  r.allowed = std::move(check);
  r.target = path;
  struct stat st {};
  if (::lstat(r.target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    auto real = realPath(r.target);
    if (!real) return std::unexpected(real.error());
    r.target = *real;
  }
  const bool existed = ::stat(r.target.c_str(), &st) == 0;
  const std::string folder = parentFolder(r.target);
  if (r.allowed) {
    auto real = realPath(folder);
    if (!real) return std::unexpected(real.error());
    if (auto ok = r.allowed(*real); !ok) return std::unexpected(ok.error());
  }
  if (auto made = makeFolders(folder, r.madeFolders); !made) {
    removeFolders(r.madeFolders);
    return std::unexpected(made.error());
  }

  r.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (r.folder < 0) return std::unexpected(systemError("open", folder, errno));
  int err = faultFor(fileStep::create);
  for (int attempt = 0; attempt < 16 && err == 0 && r.handle < 0; ++attempt) {
    r.temp = joinPath(folder, '.' + baseName(r.target) + '.' + randomSuffix() + ".tmp");
    r.handle = ::openat(r.folder, baseName(r.temp).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (r.handle < 0 && errno != EEXIST) err = errno;
  }
  if (r.handle < 0) {
    r.temp.clear();
    return std::unexpected(systemError("open", path, err ? err : EEXIST));
  }
  if (existed && ::fchmod(r.handle, st.st_mode & 07777) != 0) return std::unexpected(systemError("chmod", path, errno));
  return r;
}

void replacement::discard() {
  if (handle != invalidFile) ::close(handle);
  handle = invalidFile;
  if (!temp.empty()) ::unlinkat(folder, baseName(temp).c_str(), 0);
  temp.clear();
  if (folder != invalidFile) ::close(folder);
  folder = invalidFile;
  removeFolders(madeFolders);
  madeFolders.clear();
}

std::expected<void, error> replacement::write(std::string_view bytes) {
  while (!bytes.empty()) {
    auto piece = writePiece(bytes.size());
    if (!piece) return std::unexpected(systemError("write", shown, piece.error()));
    const ssize_t n = ::write(handle, bytes.data(), *piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("write", shown, errno));
    }
    if (n == 0) return std::unexpected(systemError("write", shown, EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written += static_cast<std::uint64_t>(n);
  }
  // The disk starts on what is written while more arrives, so the flush at commit()
  // has little left to wait for (Linux only; a refusal changes nothing).
  constexpr std::uint64_t flushStep = 8 << 20;
  if (written - flushed >= flushStep) {
    (void)::sync_file_range(handle, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed),
                            SYNC_FILE_RANGE_WRITE);
    flushed = written;
  }
  return {};
}

std::expected<void, error> replacement::commit() {
  if (int fault = faultFor(fileStep::flush); fault != 0 || ::fsync(handle) != 0)
    return std::unexpected(systemError("sync", shown, fault ? fault : errno));
  int fault = faultFor(fileStep::close);
  const int closed = ::close(std::exchange(handle, invalidFile));
  if (fault != 0 || closed != 0) return std::unexpected(systemError("close", shown, fault ? fault : errno));
  if (allowed) {
    auto where = landing();
    if (!where) return std::unexpected(where.error());
    if (auto ok = allowed(*where); !ok) return std::unexpected(ok.error());
  }
  // Within the folder the file was made in, wherever that is now: the place check
  // passed that folder, not whatever a path to it may lead to meanwhile.
  if (fault = faultFor(fileStep::rename);
      fault != 0 || ::renameat(folder, baseName(temp).c_str(), folder, baseName(target).c_str()) != 0)
    return std::unexpected(systemError("rename", shown, fault ? fault : errno));
  temp.clear();
  madeFolders.clear();  // they hold the file now

  // Makes the rename itself last; the data is already safe, so a failure here is ignored.
  (void)::fsync(folder);
  return {};
}

std::expected<std::string, error> replacement::landing() const {
  auto real = realPath(parentFolder(temp));
  if (!real) return std::unexpected(real.error());
  // The folder the file is in must be the one that path leads to now: if it was moved
  // away and something else put in its place, the path says nothing of the file.
  struct stat there {
  }, held{};
  if (::stat(real->c_str(), &there) != 0 || ::fstat(folder, &held) != 0 || there.st_dev != held.st_dev ||
      there.st_ino != held.st_ino)
    return std::unexpected(error{"rename " + shown + ": its folder was moved while the file was written"});
  return real;
}

std::expected<void, error> createFolders(std::string_view path) {
  std::vector<std::string> made;
  return makeFolders(path, made);
}

std::expected<std::string, error> realPath(std::string_view path) {
  if (hasNul(path)) return std::unexpected(systemError("lstat", path, EINVAL));
  auto abs = absolutePath(path);
  if (!abs) return std::unexpected(abs.error());

  std::deque<std::string> pending;
  auto pushFront = [&](std::string_view text) {
    std::deque<std::string> elems;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t end = text.find('/', i);
      if (end == std::string_view::npos) end = text.size();
      if (end > i) elems.emplace_back(text.substr(i, end - i));
      i = end + 1;
    }
    pending.insert(pending.begin(), elems.begin(), elems.end());
  };
  pushFront(*abs);

  std::string resolved = "/";
  int links = 0;
  std::size_t missing = 0;  // trailing elements of `resolved` that do not exist
  while (!pending.empty()) {
    std::string elem = std::move(pending.front());
    pending.pop_front();
    if (elem == ".") continue;
    if (elem == "..") {
      resolved = parentFolder(resolved);
      if (missing) --missing;
      continue;
    }
    std::string candidate = joinPath(resolved, elem);
    if (missing) {
      // Below a missing element nothing exists, so nothing can be a link.
      resolved = std::move(candidate);
      ++missing;
      continue;
    }
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      int err = errno;
      if (err != ENOENT && err != ENOTDIR) return std::unexpected(systemError("lstat", candidate, err));
      resolved = std::move(candidate);
      missing = 1;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      resolved = std::move(candidate);
      continue;
    }
    if (++links > 255) return std::unexpected(systemError("lstat", path, ELOOP));
    std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
      ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
      if (n < 0) return std::unexpected(systemError("readlink", candidate, errno));
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (!target.empty() && target[0] == '/') resolved = '/';
    pushFront(target);
  }
  return resolved;
}

}  // namespace qmcp::platform
