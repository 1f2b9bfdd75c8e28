// platform/files.cpp: what files and replacements are on every system: reading a whole
// file, moving an inputFile or a replacement, the test seam, the pieces a replacement
// writes and its temporary names; each system's half opens, reads, writes, commits,
// closes and discards them.
#include "platform/files.hpp"

#include <algorithm>
#include <mutex>
#include <random>
#include <utility>

#include "platform/memory.hpp"

namespace qmcp::platform {

namespace {
std::mutex faultsMu;  // guards `faults`
fileFaults faults;
}  // namespace

int detail::faultFor(fileStep step) {
  std::lock_guard hold(faultsMu);
  return faults ? faults(step) : 0;
}

fileFaults injectFileFaults(fileFaults replacing) {
  std::lock_guard hold(faultsMu);
  std::swap(faults, replacing);
  return replacing;
}

std::string detail::randomSuffix() {
  // No destructor, so thread_local is safe here even under MinGW-w64 (platform/threadOwned.hpp).
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::uint64_t r = gen();
  std::string out;
  for (int i = 0; i < 12; ++i, r >>= 4) out += digits[r & 15];
  return out;
}

std::expected<std::size_t, int> detail::writePiece(std::size_t left) {
  // Pieces of at most 1 GiB: some systems refuse single writes past 2 GiB, and a
  // single WriteFile takes at most 4 GiB.
  std::size_t piece = std::min<std::size_t>(left, 1u << 30);
  if (const int fault = faultFor(fileStep::write); fault > 0) {
    return std::unexpected(fault);
  } else if (fault < 0) {
    piece = std::min<std::size_t>(piece, static_cast<std::size_t>(-fault));
  }
  return piece;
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

inputFile::inputFile(inputFile&& other) noexcept
    : handle(std::exchange(other.handle, invalidFile)), named(std::move(other.named)), length(other.length) {}

inputFile& inputFile::operator=(inputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle = std::exchange(other.handle, invalidFile);
    named = std::move(other.named);
    length = other.length;
  }
  return *this;
}

inputFile::~inputFile() { close(); }

replacement::replacement(replacement&& other) noexcept
    : handle(std::exchange(other.handle, invalidFile)),
      shown(std::move(other.shown)),
      target(std::move(other.target)),
      temp(std::exchange(other.temp, {})),
      madeFolders(std::exchange(other.madeFolders, {})),
      allowed(std::move(other.allowed)),
      folder(std::exchange(other.folder, invalidFile)),
      written(other.written),
      flushed(other.flushed) {}

replacement& replacement::operator=(replacement&& other) noexcept {
  if (this != &other) {
    discard();
    handle = std::exchange(other.handle, invalidFile);
    shown = std::move(other.shown);
    target = std::move(other.target);
    temp = std::exchange(other.temp, {});
    madeFolders = std::exchange(other.madeFolders, {});
    allowed = std::move(other.allowed);
    folder = std::exchange(other.folder, invalidFile);
    written = other.written;
    flushed = other.flushed;
  }
  return *this;
}

replacement::~replacement() { discard(); }

error notRegularFile(std::string_view path) {
  std::string text = "read ";
  text += path;
  text += ": not a regular file";
  return error{std::move(text)};
}

std::expected<void, error> replaceFile(std::string_view path, std::string_view data, placeCheck check) {
  auto r = replacement::begin(path, std::move(check));
  if (!r) return std::unexpected(r.error());
  if (auto wrote = r->write(data); !wrote) return wrote;
  return r->commit();
}

}  // namespace qmcp::platform
