// platform/console.hpp: standard streams as the system sees them: whether a file
// is a console, and whole writes that a closed reader cannot turn into a signal.
#pragma once

#include <string_view>

namespace qmcp::platform {

// Whether `fd` is a console (a terminal). Other character devices, such as /dev/null
// given as standard input, are not; false when it cannot be asked.
[[nodiscard]] bool isTerminal(int fd);

// Writes all of `data` to `fd`, retrying short writes; false on an error.
bool writeAll(int fd, std::string_view data);

// When `fd` is a pipe, asks for it to hold 1 MiB instead of the usual 64 KiB, so a
// message of hundreds of MiB passes in far fewer hand-overs between the two ends.
// Anything else, and a refusal, leaves it as it is.
void widenPipe(int fd);

// Makes a write to a pipe or socket whose reader has gone an error, not a signal.
void ignoreBrokenPipes();

}  // namespace qmcp::platform
