// tests/support/posix/processInfo.cpp: a process as /proc shows it (Linux).
#include "support/processInfo.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qmcp::test {

int countOf(int pid, std::string_view what) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/" + std::string(what), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

namespace {

// A figure in KiB from /proc/<pid>/status, such as "VmRSS:".
long statusKiB(int pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  return -1;
}

}  // namespace

long residentKiB(int pid) { return statusKiB(pid, "VmRSS:"); }

long peakResidentKiB(int pid) { return statusKiB(pid, "VmHWM:"); }

long openFilesAllowed(long want) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur < static_cast<rlim_t>(want)) {
    files.rlim_cur = std::min(files.rlim_max, static_cast<rlim_t>(want));
    (void)::setrlimit(RLIMIT_NOFILE, &files);
    (void)::getrlimit(RLIMIT_NOFILE, &files);
  }
  return static_cast<long>(std::min<rlim_t>(files.rlim_cur, static_cast<rlim_t>(want)));
}

}  // namespace qmcp::test
