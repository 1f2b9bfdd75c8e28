// platform/browser.cpp: posix_spawn without a shell, and the browser commands.
#include "platform/browser.hpp"

#include <cerrno>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "app/logger.hpp"
#include "platform/systemError.hpp"

extern char** environ;

namespace qmcp::platform {
namespace {

std::mutex launcherMu;  // guards `current`
launcher current = startDetached;

}  // namespace

namespace xdg {
std::vector<std::string> browserCommand(std::string_view address) {
  return {"xdg-open", std::string(address)};
}
}  // namespace xdg

namespace macos {
std::vector<std::string> browserCommand(std::string_view address) {
  return {"open", std::string(address)};
}
}  // namespace macos

namespace windows {
std::vector<std::string> browserCommand(std::string_view address) {
  return {"rundll32", "url.dll,FileProtocolHandler", std::string(address)};
}
}  // namespace windows

std::vector<std::string> browserCommand(std::string_view address) {
#if defined(_WIN32)
  return windows::browserCommand(address);
#elif defined(__APPLE__)
  return macos::browserCommand(address);
#else
  return xdg::browserCommand(address);
#endif
}

std::expected<void, error> startDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(systemError("start", "", ENOENT));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions))
    return std::unexpected(systemError("start", argv[0], err));
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err) return std::unexpected(systemError("start", argv[0], err));

  // The child's exit status is not wanted; waiting only frees what the system keeps.
  std::thread([pid] {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

launcher useLauncher(launcher l) {
  std::lock_guard hold(launcherMu);
  std::swap(current, l);
  return l;
}

void openBrowser(std::string_view address, app::logger* log) {
  launcher start;
  {
    std::lock_guard hold(launcherMu);
    start = current;
  }
  auto started = start(browserCommand(address));
  if (!started && log) (*log)("could not open the browser: " + started.error().text);
}

}  // namespace qmcp::platform
