// tools/editor.hpp: bringing up an editor tab (open_editor) and asking after it (status):
// the texts they answer with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmcp::tools {

// "In a Quillomere tab that is already open, the user can also paste the code
// <port>.<token> in File › AI Assistant (MCP)…."
[[nodiscard]] std::string codeLine(std::int64_t port, std::string_view token);

// The status object: {"connected":true,"tab":<info>} followed by the members of the
// tab's object reply `result`, in its order; any other reply adds nothing.
[[nodiscard]] std::string statusObject(std::string_view info, std::string_view result);

}  // namespace qmcp::tools
