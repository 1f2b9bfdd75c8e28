// rpc/requests.hpp: JSON-RPC over standard streams. The reading thread checks each
// line and answers at once what never waits; a tool call starts at once when it can
// go out without waiting, else it runs on a thread of its own. Each answer leaves as
// one whole line.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/table.hpp"
#include "json/raw.hpp"
#include "link/pageCalls.hpp"
#include "rpc/output.hpp"

namespace qmcp::rpc {

// The MCP versions answered, newest first.
inline constexpr std::string_view protocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// What the loop that reads standard input owns for the lines of one read: the answers
// made on it and the tool calls it starts, held until send() once the read is handled.
struct readBatch {
  explicit readBatch(output& out) : lines(out), calls(&lines) {}
  // The calls first, as the loop's end does too: their answers can only follow them.
  void send() {
    calls.send();
    lines.flush();
  }

  output::batch lines;
  link::callBatch calls;
};

// One trimmed, non-empty line inside a padded buffer, on the reading thread.
void handleLine(const catalogue::table& t, readBatch& held, std::string_view line);

// Answers one request on the reading thread. Every method but tools/call is answered
// here; a tool call starts here and is answered by whichever thread finishes it.
// `params` lies in a padded buffer.
void handle(const catalogue::table& t, readBatch& held, json::raw id, std::string_view method, json::raw params);

// Holds one response line: the raw id and either a result (compact JSON) or an error.
void sendResult(output::batch& lines, json::raw id, std::string_view result);
void sendError(output::batch& lines, json::raw id, int code, std::string_view message);

}  // namespace qmcp::rpc
