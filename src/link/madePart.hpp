// link/madePart.hpp: a part of a message made while its frame is written, so that a
// document too large to hold twice passes to the tab through one small buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace qmcp::link {

// `fill` writes the next bytes at the start of `room` and gives how many, at least
// one while any are left; `size` bytes in all.
struct madePart {
  std::uint64_t size = 0;
  std::function<std::size_t(std::span<char> room)> fill;
};

}  // namespace qmcp::link
