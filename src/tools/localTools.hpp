// tools/localTools.hpp: the seven tools the program carries out itself, apart from
// `guide` (catalogue/): the editor and status, documents in, previews and exports out.
#pragma once

#include <expected>

#include "app/bridge.hpp"
#include "error.hpp"
#include "json/raw.hpp"
#include "json/result.hpp"

namespace qmcp::tools {

using toolAnswer = std::expected<json::toolResult, error>;

[[nodiscard]] toolAnswer openEditor(bridge& b, json::raw args);
[[nodiscard]] toolAnswer status(bridge& b, json::raw args);
[[nodiscard]] toolAnswer openDocument(bridge& b, json::raw args);
[[nodiscard]] toolAnswer replaceSmartObject(bridge& b, json::raw args);
[[nodiscard]] toolAnswer getPreview(bridge& b, json::raw args);
// The `export` tool (export is a C++ keyword).
[[nodiscard]] toolAnswer exportDocument(bridge& b, json::raw args);

}  // namespace qmcp::tools
