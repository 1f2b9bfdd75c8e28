// rpc/requests.hpp: JSON-RPC over standard streams. The reading thread checks each
// line and starts one thread per request; each answer leaves as one whole line.
#pragma once

#include <string>
#include <string_view>

#include "app/bridge.hpp"
#include "json/raw.hpp"

namespace qmcp::rpc {

// The MCP versions answered, newest first.
inline constexpr std::string_view protocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                        "2024-11-05"};

// One trimmed, non-empty line inside a padded buffer, on the reading thread. A tool
// call runs on a thread of its own; other methods never wait and are answered here.
void handleLine(bridge& b, std::string_view line);

// Answers one request. `params` lies in a padded buffer.
void handle(bridge& b, json::raw id, std::string_view method, json::raw params);

// Writes one response line: the raw id and either a result (compact JSON) or an error.
void sendResult(bridge& b, json::raw id, std::string_view result);
void sendError(bridge& b, json::raw id, int code, std::string_view message);

}  // namespace qmcp::rpc
