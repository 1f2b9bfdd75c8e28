// platform/memory.hpp: room for large buffers. The first touch of each fresh page
// costs a fault, tens of microseconds a 4 KiB page on some virtual machines, so a
// buffer of many MiB asks to be backed by huge pages, which cut that cost by orders.
#pragma once

#include <cstddef>
#include <string>

namespace qmcp::platform {

// Makes room for `n` bytes in `s`, like s.reserve(n); a buffer that grows to several
// MiB is then asked to be backed by huge pages. Cheap to call when there is room.
void reserve(std::string& s, std::size_t n);

// Hands memory the program freed back to the system, where the allocator keeps it
// otherwise: after a burst of answers, which may have held many MiB for a moment.
void giveBackMemory();

// Makes `s` `n` bytes long without writing the new bytes, for a buffer that is read
// or written straight over them. The size comes from `n`, not from the operation's
// second argument: libstdc++ 12 passes the new capacity there when the string grows.
inline void growUninitialised(std::string& s, std::size_t n) {
  s.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });
}

}  // namespace qmcp::platform
