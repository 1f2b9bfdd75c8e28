// app/run.hpp: the program from start to exit. The threads it leads to:
//   - this one reads standard input and answers what never waits (rpc::serveStdio,
//     rpc::handleLine), and starts tool calls that wait for the tab, sending a frame
//     that can go out at once;
//   - parked worker threads, reused (platform::startTask): a tab's queue of frames
//     that could not go out at once (one per tab), disk and network work in lanes of
//     a few each (platform::queueTask), open_editor and guide;
//   - the output's writer, while answers wait for an assistant that reads slowly
//     (rpc::output); meanwhile this thread takes no more requests once they pass a bound;
//   - the server's event loop, which accepts link connections and serves them until
//     they link, and one reader per linked tab (link::listen);
//   - the watcher that times out page calls (link::listen);
//   - one per started browser, waiting for it to end (platform::openBrowser).
// When standard input ends, the process exits at once: requests still at work are
// abandoned.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/options.hpp"
#include "platform/streams.hpp"

namespace qmcp::app {

// Gives the exit status: 0 (version, help, console case, end of input), 1 (broken
// catalogue, bad setting, no free port) or 2 (command-line error). `specText` is
// the catalogue to decode.
[[nodiscard]] int run(std::span<const std::string> args, const envLookup& env, platform::standardStreams io,
                      std::string_view specText);

}  // namespace qmcp::app
