// rpc/lineReader.hpp: standard input as lines, whatever their length.
#pragma once

#include <functional>
#include <string_view>

#include "platform/handle.hpp"

namespace qmcp::rpc {

// Called with each line trimmed of Unicode white space, never empty. The line lies
// in a buffer with json::padding spare bytes after it, and is valid only during the call.
using lineHandler = std::function<void(std::string_view line)>;

// Reads `in` through a 1 MiB buffer until it ends or fails; a last line without a
// line feed is handled too. `idle`, when given, is called each time every line read so
// far has been handled and the reader is about to wait for more, and once at the end.
// `mayGoOn`, when given, is called before each line and may wait (while the answers
// cannot leave); false ends reading at once, the lines not yet handled with it.
void serveStdio(platform::fileHandle in, const lineHandler& onLine, const std::function<void()>& idle = {},
                const std::function<bool()>& mayGoOn = {});

}  // namespace qmcp::rpc
