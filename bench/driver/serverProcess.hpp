// bench/driver/serverProcess.hpp: a server under test as a child process: its
// standard input, output and error on pipes, answers read back as lines into a
// buffer that keeps its capacity, and its peak resident memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "benchTab.hpp"

namespace qmcp::bench {

using clock = std::chrono::steady_clock;

// Lines from a pipe; one buffer, reused from process to process.
class lineReader {
 public:
  void reset(int fd);
  // The next line without its line feed, valid until the next call; nullopt at the
  // end of the stream or at `deadline`.
  [[nodiscard]] std::optional<std::string_view> next(clock::time_point deadline);
  // Makes room for a line of `n` bytes ahead of the measurement.
  void expectLine(std::size_t n) { buf.reserve(n); }

 private:
  int fd = -1;
  bytes buf;
  std::size_t start = 0;    // where the next line begins
  std::size_t scanned = 0;  // how far a line feed has been looked for
};

class serverProcess {
 public:
  // Starts `argv` in `cwd` (empty: this one); the child gets this environment.
  serverProcess(const std::vector<std::string>& argv, const std::string& cwd, lineReader& out);
  ~serverProcess();
  serverProcess(const serverProcess&) = delete;
  serverProcess& operator=(const serverProcess&) = delete;

  [[nodiscard]] bool started() const { return pid > 0; }
  [[nodiscard]] pid_t id() const { return pid; }

  // Standard error so far, once it holds `needle` or `limit` passed.
  [[nodiscard]] std::string waitErr(std::string_view needle, std::chrono::milliseconds limit);
  [[nodiscard]] bool write(std::string_view bytes);
  [[nodiscard]] std::optional<std::string_view> readLine(clock::time_point deadline) { return out.next(deadline); }

  // VmHWM from /proc/<pid>/status, in bytes; 0 when it cannot be read.
  [[nodiscard]] std::size_t peakResident() const;

  // Closes standard input and waits a little for the exit, then kills.
  void stop();

 private:
  pid_t pid = -1;
  int in = -1, outFd = -1, errFd = -1;
  lineReader& out;
  std::thread errDrain;
  std::mutex mu;
  std::condition_variable changed;
  std::string errText;
};

}  // namespace qmcp::bench
