// tests/support/processInfo.hpp: what a running process holds, for tests that check
// nothing is left behind: open files and sockets, threads, resident memory.
#pragma once

#include <string_view>

namespace qmcp::test {

// How many `what` the process `pid` holds: "fd", its open descriptors (on Windows its
// handles on files and sockets), or "task", its threads; 0 when it cannot be asked.
[[nodiscard]] int countOf(int pid, std::string_view what);

// Its resident memory in KiB (Windows: its working set); -1 when it cannot be asked.
[[nodiscard]] long residentKiB(int pid);
// The most resident memory it ever had, in KiB (Windows: its peak working set).
[[nodiscard]] long peakResidentKiB(int pid);

// Raises this process's limit on open descriptors toward `want` where the system has
// one, and gives the limit then (Windows has none of its own: `want`).
[[nodiscard]] long openFilesAllowed(long want);

}  // namespace qmcp::test
