// platform/systemError.hpp: errors of system calls as the user reads them:
// "<operation> <path>: <reason>", the reason in the system's words, lower-cased.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace qmcp::platform {

// The system's text for `err`, its first letter lowered ("no such file or directory").
[[nodiscard]] std::string reasonText(int err);

// "<op> <path>: <reason>", or "<op>: <reason>" when `path` is empty.
[[nodiscard]] error systemError(std::string_view op, std::string_view path, int err);

}  // namespace qmcp::platform
