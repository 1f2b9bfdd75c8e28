// platform/windows/files.cpp: Windows files, folders, links and junctions, through the
// UTF-16 calls, with Windows error codes in the errors.
#include "platform/files.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

#include <windows.h>
#include <winioctl.h>

#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/systemError.hpp"
#include "platform/windows/wide.hpp"

namespace qmcp::platform {
namespace {

std::mutex faultsMu;  // guards `faults`
fileFaults faults;

// What the test seam says of `step`: 0 to run it.
int faultFor(fileStep step) {
  std::lock_guard hold(faultsMu);
  return faults ? faults(step) : 0;
}

int lastError() { return static_cast<int>(::GetLastError()); }

// A path no Windows name can hold: a NUL, or bytes that are not UTF-8.
error badName(std::string_view op, std::string_view path) {
  return systemError(op, path,
                     path.find('\0') != std::string_view::npos ? ERROR_INVALID_NAME : ERROR_NO_UNICODE_TRANSLATION);
}

std::string randomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::uint64_t r = gen();
  std::string out;
  for (int i = 0; i < 12; ++i, r >>= 4) out += digits[r & 15];
  return out;
}

bool isRoot(const std::string& path) { return parentFolder(path) == path; }

// The attributes of `path` itself, a link or junction not followed; nullopt when absent.
std::optional<DWORD> attributesOf(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return a;
}

// Makes the missing folders of `path` from the top down, adding each one made to
// `made`; the first one that cannot be made is the error.
std::expected<void, error> makeFolders(std::string_view path, std::vector<std::string>& made) {
  auto abs = absolutePath(path);
  if (!abs) return std::unexpected(abs.error());
  std::vector<std::string> chain{*abs};  // the folder, then each one above it up to the root
  while (!isRoot(chain.back())) chain.push_back(parentFolder(chain.back()));
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::string& step = *it;
    auto wide = windows::systemPath(step);
    if (!wide) return std::unexpected(badName("mkdir", step));
    if (auto a = attributesOf(*wide)) {
      if (*a & FILE_ATTRIBUTE_DIRECTORY) continue;
      return std::unexpected(systemError("mkdir", step, ERROR_DIRECTORY));  // a file in the way
    }
    if (isRoot(step)) continue;  // a drive or share the system does not show: its error comes below
    if (::CreateDirectoryW(wide->c_str(), nullptr)) {
      made.push_back(step);
      continue;
    }
    const int err = lastError();
    if (err == ERROR_ALREADY_EXISTS) {  // made by someone else meanwhile
      if (auto a = attributesOf(*wide); a && (*a & FILE_ATTRIBUTE_DIRECTORY)) continue;
      return std::unexpected(systemError("mkdir", step, ERROR_DIRECTORY));
    }
    return std::unexpected(systemError("mkdir", step, err));
  }
  return {};
}

void removeFolders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    if (auto wide = windows::systemPath(*it)) (void)::RemoveDirectoryW(wide->c_str());
}

// The real path of an open file or folder: links, junctions and short names resolved.
std::optional<std::string> finalPathOf(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return windows::fromSystemPath(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

// REPARSE_DATA_BUFFER of the driver kit, for the two kinds of link a path can hold.
struct reparseData {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset, substituteLength, printOffset, printLength;
  // A symbolic link has ULONG flags here; a junction (mount point) goes on with the names.
};
constexpr ULONG symlinkRelative = 1;

// Where the link or junction at `path` leads, as written in it; nullopt when `path`
// is not one or cannot be read.
std::optional<std::string> linkTarget(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  alignas(8) char buf[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  const BOOL ok = ::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &got, nullptr);
  ::CloseHandle(h);
  if (!ok || got < sizeof(reparseData)) return std::nullopt;
  reparseData head;
  std::memcpy(&head, buf, sizeof head);
  std::size_t names = sizeof head;
  bool relative = false;
  if (head.tag == IO_REPARSE_TAG_SYMLINK) {
    ULONG flags = 0;
    std::memcpy(&flags, buf + names, sizeof flags);
    relative = flags & symlinkRelative;
    names += sizeof flags;
  } else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return std::nullopt;
  }
  if (names + head.substituteOffset + head.substituteLength > got) return std::nullopt;
  std::wstring target(head.substituteLength / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), buf + names + head.substituteOffset, head.substituteLength);
  // The substitute name is an NT path: "\??\C:\x" is "C:\x", "\??\UNC\h\s" is "\\h\s".
  if (target.starts_with(L"\\??\\UNC\\")) target = L"\\\\" + target.substr(8);
  else if (target.starts_with(L"\\??\\")) target = target.substr(4);
  std::string text = windows::narrow(target);
  if (relative) return joinPath(parentFolder(windows::narrow(path)), text);
  return text;
}

// ERROR_DIRECTORY_NOT_SUPPORTED, "an operation is not supported on a directory",
// which MinGW's headers leave out.
constexpr int directoryNotSupported = 336;

bool notFound(int err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_CANT_RESOLVE_FILENAME;
}

}  // namespace

fileFaults injectFileFaults(fileFaults replacing) {
  std::lock_guard hold(faultsMu);
  std::swap(faults, replacing);
  return replacing;
}

std::expected<std::string, error> readFile(std::string_view path) {
  auto in = inputFile::open(path);
  if (!in) return std::unexpected(in.error());
  // Room for the whole file and one byte more, so the read that finds its end needs
  // no growth: a large document is read once, into memory touched once.
  std::string out;
  reserve(out, static_cast<std::size_t>(in->size()) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.capacity()) reserve(out, 2 * used + (64 << 10));  // it grew
    growUninitialised(out, out.capacity());
    auto n = in->read(std::span(out.data() + used, out.size() - used));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
  }
  out.resize(used);
  return out;
}

std::expected<inputFile, error> inputFile::open(std::string_view path) {
  auto wide = windows::systemPath(path);
  if (!wide) return std::unexpected(badName("open", path));
  // Others may go on reading, writing, renaming or deleting it meanwhile, as on POSIX.
  // A folder opens too (backup semantics), so that reading it fails as on POSIX.
  HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(systemError("open", path, lastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    const int err = lastError();
    ::CloseHandle(h);
    return std::unexpected(systemError("stat", path, err));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::CloseHandle(h);
    return std::unexpected(systemError("read", path, directoryNotSupported));  // as reading it would say
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {  // a pipe, the console, a serial port
    ::CloseHandle(h);
    return std::unexpected(notRegularFile(path));
  }
  return inputFile(h, std::string(path), (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

inputFile::inputFile(inputFile&& other) noexcept
    : handle(std::exchange(other.handle, invalidFile)), named(std::move(other.named)), length(other.length) {}

inputFile& inputFile::operator=(inputFile&& other) noexcept {
  if (this != &other) {
    if (handle != invalidFile) ::CloseHandle(handle);
    handle = std::exchange(other.handle, invalidFile);
    named = std::move(other.named);
    length = other.length;
  }
  return *this;
}

inputFile::~inputFile() {
  if (handle != invalidFile) ::CloseHandle(handle);
}

std::expected<std::size_t, error> inputFile::read(std::span<char> into) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  if (::ReadFile(handle, into.data(), want, &n, nullptr)) return n;
  const int err = lastError();
  if (err == ERROR_HANDLE_EOF) return 0;
  return std::unexpected(systemError("read", named, err));
}

std::expected<replacement, error> replacement::begin(std::string_view path, placeCheck check) {
  auto wide = windows::systemPath(path);
  if (!wide) return std::unexpected(badName("open", path));
  replacement r;
  r.shown = path;
  r.allowed = std::move(check);
  // Links and junctions on the way, the target's own included, are followed: the file
  // they lead to is replaced, beside it in its real folder, and the links stay. Wine
  // shows a Unix link to a file as a plain file, so the attributes cannot tell.
  auto real = realPath(path);
  if (!real) return std::unexpected(real.error());
  r.target = *real;
  const std::string folder = parentFolder(r.target);
  if (r.allowed)
    if (auto ok = r.allowed(folder); !ok) return std::unexpected(ok.error());
  if (auto made = makeFolders(folder, r.madeFolders); !made) {
    removeFolders(r.madeFolders);
    r.madeFolders.clear();
    return std::unexpected(made.error());
  }

  int err = faultFor(fileStep::create);
  for (int attempt = 0; attempt < 16 && err == 0 && r.handle == invalidFile; ++attempt) {
    r.temp = joinPath(folder, '.' + baseName(r.target) + '.' + randomSuffix() + ".tmp");
    auto temp = windows::systemPath(r.temp);
    if (!temp) {
      err = ERROR_NO_UNICODE_TRANSLATION;
      break;
    }
    // No sharing: nobody else opens the file before it is whole.
    HANDLE h =
        ::CreateFileW(temp->c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) r.handle = h;
    else if (::GetLastError() != ERROR_FILE_EXISTS) err = lastError();
  }
  if (r.handle == invalidFile) {
    r.temp.clear();
    return std::unexpected(systemError("open", path, err ? err : ERROR_FILE_EXISTS));
  }
  return r;
}

void replacement::discard() {
  if (handle != invalidFile) {
    // Removed through its handle, so the file goes wherever its folder has moved.
    FILE_DISPOSITION_INFO gone{.DeleteFile = TRUE};
    if (!temp.empty() && ::SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone)) temp.clear();
    ::CloseHandle(handle);
  }
  handle = invalidFile;
  if (!temp.empty())
    if (auto wide = windows::systemPath(temp)) (void)::DeleteFileW(wide->c_str());
  temp.clear();
  removeFolders(madeFolders);
  madeFolders.clear();
}

std::expected<void, error> replacement::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A single WriteFile takes at most 4 GiB; pieces of 1 GiB keep each call bounded.
    std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    if (const int fault = faultFor(fileStep::write); fault > 0) {
      return std::unexpected(systemError("write", shown, fault));
    } else if (fault < 0) {
      piece = std::min<std::size_t>(piece, static_cast<std::size_t>(-fault));
    }
    DWORD n = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(piece), &n, nullptr))
      return std::unexpected(systemError("write", shown, lastError()));
    if (n == 0) return std::unexpected(systemError("write", shown, ERROR_WRITE_FAULT));
    bytes.remove_prefix(n);
    written += n;
  }
  return {};
}

std::expected<void, error> replacement::commit() {
  if (int fault = faultFor(fileStep::flush); fault != 0 || !::FlushFileBuffers(handle))
    return std::unexpected(systemError("sync", shown, fault ? fault : lastError()));
  std::string fromPath = temp, toPath = target;
  if (allowed) {  // asked while the file is open, by the file itself
    auto where = landing();
    if (!where) return std::unexpected(where.error());
    if (auto ok = allowed(*where); !ok) return std::unexpected(ok.error());
    fromPath = joinPath(*where, baseName(temp));
    toPath = joinPath(*where, baseName(target));
  }
  int fault = faultFor(fileStep::close);
  const BOOL closed = ::CloseHandle(std::exchange(handle, invalidFile));
  if (fault != 0 || !closed) return std::unexpected(systemError("close", shown, fault ? fault : lastError()));
  auto from = windows::systemPath(fromPath), to = windows::systemPath(toPath);
  if (!from || !to) return std::unexpected(badName("rename", shown));
  // Replaces the target in one step, and returns only once the change of name is on
  // disk. The target must not be open without FILE_SHARE_DELETE by anyone: a locked
  // file fails here, with the old file as it was.
  if (fault = faultFor(fileStep::rename);
      fault != 0 || !::MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(systemError("rename", shown, fault ? fault : lastError()));
  temp.clear();
  madeFolders.clear();  // they hold the file now
  return {};
}

std::expected<std::string, error> replacement::landing() const {
  auto real = finalPathOf(handle);
  if (!real) return std::unexpected(systemError("open", shown, lastError()));
  return parentFolder(*real);
}

std::expected<void, error> createFolders(std::string_view path) {
  if (!windows::systemPath(path)) return std::unexpected(badName("mkdir", path));
  std::vector<std::string> made;
  return makeFolders(path, made);
}

std::expected<std::string, error> realPath(std::string_view path) {
  if (!windows::systemPath(path)) return std::unexpected(badName("open", path));
  auto abs = absolutePath(path);
  if (!abs) return std::unexpected(abs.error());

  // The deepest element that exists is opened, links followed, and asked for its real
  // path; the missing elements below it are kept as written. A link or junction whose
  // target is missing is followed by what it says, as the system would follow it.
  std::string existing = *abs;
  std::string rest;  // the missing elements, joined
  int links = 0;
  for (;;) {
    auto wide = windows::systemPath(existing);
    if (!wide) return std::unexpected(badName("open", existing));
    HANDLE h = ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      auto real = finalPathOf(h);
      const int err = lastError();
      ::CloseHandle(h);
      if (!real) return std::unexpected(systemError("open", existing, err));
      return rest.empty() ? *real : joinPath(*real, rest);
    }
    const int err = lastError();
    if (!notFound(err) || isRoot(existing)) return std::unexpected(systemError("open", existing, err));
    if (auto a = attributesOf(*wide); a && (*a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // There, but it cannot be followed: a link to something missing, or a loop.
      auto target = linkTarget(*wide);
      if (!target) return std::unexpected(systemError("open", existing, err));
      if (++links > 63) return std::unexpected(systemError("open", path, ERROR_CANT_RESOLVE_FILENAME));
      auto next = absolutePath(*target);
      if (!next) return std::unexpected(next.error());
      existing = std::move(*next);
      continue;
    }
    rest = rest.empty() ? baseName(existing) : baseName(existing) + "\\" + rest;
    existing = parentFolder(existing);
  }
}

}  // namespace qmcp::platform
