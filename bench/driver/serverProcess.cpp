// bench/driver/serverProcess.cpp: a server under test as a child process.
#include "serverProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qmcp::bench {

void lineReader::reset(int f) {
  fd = f;
  buf.clear();
  start = 0;
  scanned = 0;
}

std::optional<std::string_view> lineReader::next(clock::time_point deadline) {
  for (;;) {
    if (const void* nl = std::memchr(buf.data() + scanned, '\n', buf.size() - scanned)) {
      const std::size_t end = static_cast<const char*>(nl) - buf.data();
      std::string_view line(buf.data() + start, end - start);
      start = scanned = end + 1;
      return line;
    }
    scanned = buf.size();
    // Keep the unfinished line at the front, then read more after it.
    if (start == buf.size()) {
      buf.clear();
      start = scanned = 0;
    } else if (start > (1u << 20) && start > buf.size() / 2) {
      const std::size_t left = buf.size() - start;
      std::memmove(buf.data(), buf.data() + start, left);
      buf.resize(left);
      scanned -= start;
      start = 0;
    }
    const std::size_t have = buf.size();
    const std::size_t chunk = have < (1u << 20) ? (1u << 16) : have / 2 < (64u << 20) ? have / 2 : (64u << 20);
    buf.reserve(have + chunk);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      const ssize_t r = ::read(fd, buf.data() + have, chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      buf.resize(have + static_cast<std::size_t>(r));
      break;
    }
  }
}

serverProcess::serverProcess(const std::vector<std::string>& argv, const std::string& cwd, lineReader& reader)
    : out(reader) {
  int pin[2], pout[2], perr[2];
  if (::pipe2(pin, O_CLOEXEC) != 0 || ::pipe2(pout, O_CLOEXEC) != 0 || ::pipe2(perr, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
  posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
  posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pin[0]);
  ::close(pout[1]);
  ::close(perr[1]);
  in = pin[1];
  outFd = pout[0];
  errFd = perr[0];
  if (rc != 0) {
    pid = -1;
    return;
  }
  // A large pipe lets large answers flow in fewer wake-ups, as a client's would.
  ::fcntl(in, F_SETPIPE_SZ, 1 << 20);
  ::fcntl(outFd, F_SETPIPE_SZ, 1 << 20);
  out.reset(outFd);
  errDrain = std::thread([this] {
    char chunk[4096];
    for (;;) {
      const ssize_t r = ::read(errFd, chunk, sizeof chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      std::lock_guard hold(mu);
      if (errText.size() < (1u << 20)) errText.append(chunk, static_cast<std::size_t>(r));
      changed.notify_all();
    }
  });
}

serverProcess::~serverProcess() {
  stop();
  if (errDrain.joinable()) errDrain.join();
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
}

std::string serverProcess::waitErr(std::string_view needle, std::chrono::milliseconds limit) {
  std::unique_lock hold(mu);
  changed.wait_for(hold, limit, [&] { return errText.find(needle) != std::string::npos; });
  return errText;
}

bool serverProcess::write(std::string_view b) {
  while (!b.empty()) {
    const ssize_t w = ::write(in, b.data(), b.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

std::size_t serverProcess::peakResident() const {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

void serverProcess::stop() {
  if (in >= 0) {
    ::close(in);
    in = -1;
  }
  if (pid <= 0) return;
  for (int i = 0; i < 100; ++i) {
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    ::usleep(20'000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace qmcp::bench
