// app/run.cpp: the run sequence.
#include "app/run.hpp"

#include "app/help.hpp"
#include "app/logger.hpp"
#include "app/newBridge.hpp"
#include "catalogue/spec.hpp"
#include "link/listener.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "rpc/lineReader.hpp"
#include "rpc/requests.hpp"

namespace qmcp::app {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

int run(std::span<const std::string> args, const envLookup& env, streams io, std::string_view specText) {
  auto owned = std::make_unique<logger>(io.err);
  logger& logf = *owned;

  auto spec = catalogue::loadSpec(specText);
  if (!spec) {
    logf("spec.json: " + spec.error().text);
    return 1;
  }
  auto opts = parseArgs(args, env);
  if (!opts) {
    logf(opts.error().text);
    return 2;
  }
  if (opts->version) {
    platform::writeAll(io.out, spec->version + "\n");
    return 0;
  }
  if (opts->help) {
    platform::writeAll(io.out, helpText(spec->version, platform::executablePath()));
    return 0;
  }
  if (platform::isTerminal(io.in)) {
    consoleCase(io.in, io.out, spec->version, platform::executablePath());
    return 0;
  }

  auto built = newBridge(logf, opts->url, opts->port, opts->roots, opts->noOpen, std::move(*spec));
  if (!built) {
    logf(built.error().text);
    return 1;
  }
  if (auto listening = link::listen(**built); !listening) {
    logf("cannot listen: " + listening.error().text);
    return 1;
  }
  // Request threads may outlive serving, so the log and the bridge are never destroyed.
  (void)owned.release();
  bridge& b = *built->release();
  logf("listening on 127.0.0.1:" + std::to_string(b.port) + " for " + joined(b.origins) +
       "; files under " + joined(b.roots));
  b.out = io.out;
  platform::widenPipe(io.in);
  platform::widenPipe(io.out);
  rpc::serveStdio(io.in, [&b](std::string_view line) { rpc::handleLine(b, line); });
  link::close(b);
  return 0;
}

}  // namespace qmcp::app
