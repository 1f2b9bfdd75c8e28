// platform/browser.hpp: opening an address in the user's default browser without
// waiting for it, and starting such helper programs in the background.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace qmcp::app {
class logger;
}

namespace qmcp::platform {

// The command line that opens `address` with the handler the system has for it.
[[nodiscard]] std::vector<std::string> browserCommand(std::string_view address);  // this system
namespace xdg {
[[nodiscard]] std::vector<std::string> browserCommand(std::string_view address);  // xdg-open
}
namespace macos {
[[nodiscard]] std::vector<std::string> browserCommand(std::string_view address);  // open
}
namespace windows {
// rundll32 url.dll,FileProtocolHandler <address>
[[nodiscard]] std::vector<std::string> browserCommand(std::string_view address);
}

// Starts argv[0] (looked up on PATH) with `argv`, without a shell, in the program's
// environment and working folder, with /dev/null as its standard input, output and
// error. Does not wait: a detached thread reaps the child when it ends.
[[nodiscard]] std::expected<void, error> startDetached(const std::vector<std::string>& argv);

// What openBrowser starts programs with: startDetached unless a test swapped it.
using launcher = std::function<std::expected<void, error>(const std::vector<std::string>& argv)>;
// Makes openBrowser use `l` from now on and gives back the one used before. For
// tests, which must never start a real browser.
launcher useLauncher(launcher l);

// Opens `address` in the default browser and returns at once. When the browser cannot
// be started, logs "could not open the browser: <error>" through `log` (when given).
void openBrowser(std::string_view address, app::logger* log);

}  // namespace qmcp::platform
