// tools/localTools.hpp: the seven tools the program carries out itself, apart from
// `guide` (catalogue/): the editor and status, documents in, previews and exports out.
#pragma once

#include <expected>
#include <functional>

#include "error.hpp"
#include "json/raw.hpp"
#include "json/result.hpp"
#include "link/hub.hpp"
#include "link/pageCalls.hpp"
#include "tools/settings.hpp"

namespace qmcp::tools {

using toolAnswer = std::expected<json::toolResult, error>;

// Where a started tool hands its answer, exactly once, on whichever thread has it,
// with where that thread holds its answers (or null).
using answerFunc = std::function<void(toolAnswer answer, link::answerBatch* held)>;

[[nodiscard]] toolAnswer openEditor(link::hub& h, const settings& s, json::raw args);

// The tools that wait for the tab start without waiting: no thread is kept while the
// tab has the call. A call whose frame can go out at once joins `calls`, the batch of
// the loop that starts it. Disk and network work (reading or fetching a document,
// saving an export) runs on a worker thread; when none can start, the answer says so.
// `args` is only read while the start runs.
void startStatus(link::hub& h, json::raw args, answerFunc answer, link::callBatch& calls);
void startOpenDocument(link::hub& h, const settings& s, json::raw args, answerFunc answer);
void startReplaceSmartObject(link::hub& h, const settings& s, json::raw args, answerFunc answer);
void startPreview(link::hub& h, json::raw args, answerFunc answer, link::callBatch& calls);
void startExport(link::hub& h, const settings& s, json::raw args, answerFunc answer, link::callBatch& calls);

// The same tools for a caller that waits for the answer.
[[nodiscard]] toolAnswer status(link::hub& h, json::raw args);
[[nodiscard]] toolAnswer openDocument(link::hub& h, const settings& s, json::raw args);
[[nodiscard]] toolAnswer replaceSmartObject(link::hub& h, const settings& s, json::raw args);
[[nodiscard]] toolAnswer getPreview(link::hub& h, json::raw args);
// The `export` tool (export is a C++ keyword).
[[nodiscard]] toolAnswer exportDocument(link::hub& h, const settings& s, json::raw args);

}  // namespace qmcp::tools
