// platform/input.hpp: reading the program's standard input.
#pragma once

#include <cstddef>
#include <span>

namespace qmcp::platform {

// Reads what is there, up to buf.size() bytes, retrying interrupted reads. Gives the
// count, 0 at the end of input, or -1 on an error.
[[nodiscard]] std::ptrdiff_t readSome(int fd, std::span<char> buf);

}  // namespace qmcp::platform
