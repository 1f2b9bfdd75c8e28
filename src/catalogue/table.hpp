// catalogue/table.hpp: what the catalogue holds once built, fixed from then on and
// read without locks: the decoded catalogue, the tool names it lists, the tools by
// name, and the workflow guides.
#pragma once

#include <expected>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/spec.hpp"
#include "catalogue/workflow.hpp"
#include "error.hpp"
#include "json/raw.hpp"
#include "json/result.hpp"

namespace qmcp::link {
class answerBatch;
class callBatch;
}  // namespace qmcp::link

namespace qmcp::catalogue {

// A tool handler: raw JSON arguments in (at least {}), a result or an error out. It may
// wait (on the tab, a file, the network), so it runs on a thread of its own.
using toolFunc = std::function<std::expected<json::toolResult, error>(json::raw args)>;

// Where a tool started without waiting hands its answer, exactly once, on whichever
// thread has it, with where that thread holds its answers (or null).
using toolAnswerFunc = std::function<void(std::expected<json::toolResult, error> answer, link::answerBatch* held)>;

// Starts a call without waiting, for a tool that waits only for the tab: `answer` is
// called once, and no thread waits meanwhile. A call whose frame goes out at once
// joins `calls`, the batch of the loop that starts it.
using startFunc = std::function<void(json::raw args, toolAnswerFunc answer, link::callBatch& calls)>;

struct tool {
  toolFunc run;
  startFunc start;  // empty for a tool that runs on a thread of its own
};

struct table {
  catalogue::spec spec;
  std::set<std::string, std::less<>> listed;    // tool names the catalogue holds
  std::unordered_map<std::string, tool> tools;  // the handlers, by tool name
  std::vector<std::string> workflowNames;       // guide keys in catalogue order
  std::unordered_map<std::string, workflow> workflows;
};

}  // namespace qmcp::catalogue
