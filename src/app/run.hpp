// app/run.hpp: the program from start to exit. The threads it leads to:
//   - this one reads standard input (rpc::serveStdio) until it ends;
//   - one detached thread per request (rpc::handleLine), abandoned at exit;
//   - one accepting link connections and one per connection (link::listen);
//   - one per started browser, waiting for it to end (platform::openBrowser).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/options.hpp"

namespace qmcp::app {

struct streams {
  int in = 0;
  int out = 1;
  int err = 2;
};

// Gives the exit status: 0 (version, help, console case, end of input), 1 (broken
// catalogue, bad setting, no free port) or 2 (command-line error). `specText` is
// the catalogue to decode.
[[nodiscard]] int run(std::span<const std::string> args, const envLookup& env, streams io,
                      std::string_view specText);

}  // namespace qmcp::app
