// platform/files.cpp: what files and replacements are on every system; each system's
// half opens, reads, writes, commits and discards them.
#include "platform/files.hpp"

#include <utility>

namespace qmcp::platform {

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
