// app/run.cpp: the run sequence.
#include "app/run.hpp"

#include <memory>

#include "app/help.hpp"
#include "app/logger.hpp"
#include "app/newBridge.hpp"
#include "catalogue/spec.hpp"
#include "link/listener.hpp"
#include "platform/paths.hpp"
#include "rpc/lineReader.hpp"
#include "rpc/requests.hpp"
#include "text/join.hpp"

namespace qmcp::app {

namespace {

// Builds the bridge, opens the link and serves standard input until it ends.
int serve(logger& logf, const options& opts, catalogue::spec spec, platform::standardStreams io) {
  auto built = newBridge(logf, opts.url, opts.port, opts.roots, opts.noOpen, std::move(spec));
  if (!built) {
    logf(built.error().text);
    return 1;
  }
  // Request threads may outlive serving, so the bridge is never destroyed.
  bridge& b = *built->release();
  b.out.emplace(io.out);
  b.out->log = [&logf](std::string_view message) { logf(message); };
  // A tab's reader answers calls as their replies come: it holds the answers to the
  // replies of one read and writes them together. Set before any tab can link.
  b.hub.newReaderBatch = [&b] { return std::make_unique<rpc::output::batch>(*b.out); };
  if (auto listening = link::listen(b.hub); !listening) {
    logf("cannot listen: " + listening.error().text);
    return 1;
  }
  logf("listening on 127.0.0.1:" + std::to_string(b.hub.port) + " for " + text::joined(b.hub.origins, ", ") +
       "; files under " + text::joined(b.tools.roots, ", "));
  platform::widenPipe(io.in);
  platform::widenPipe(io.out);
  // The calls and answers of the lines of one read leave together once they are handled.
  rpc::readBatch held(*b.out);
  const auto sendHeld = [&held] { held.send(); };
  // While the answers cannot leave, no more requests are taken: what an assistant that
  // does not read costs stays within the output's bound. Nothing held waits meanwhile
  // (the tab's write turn, the calls and answers made so far).
  const auto mayGoOn = [&b, &sendHeld, in = io.in] {
    if (!b.out->backedUp()) return true;
    sendHeld();
    return b.out->waitForRoom(in);
  };
  rpc::serveStdio(
      io.in, [&b, &held](std::string_view line) { rpc::handleLine(b.catalogue, held, line); }, sendHeld, mayGoOn);
  link::close(b.hub);
  return 0;
}

}  // namespace

int run(std::span<const std::string> args, const envLookup& env, platform::standardStreams io,
        std::string_view specText) {
  // Request threads may outlive serving, so the log is never destroyed.
  logger& logf = *new logger(io.err);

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
  return serve(logf, *opts, std::move(*spec), io);
}

}  // namespace qmcp::app
