// tests/fuzz/rpcLineFuzz.cpp: one line from the assistant through handleLine, with the
// real catalogue and tool table (less the two tools that read files or fetch
// addresses) and no tab. A line that is not JSON gets the parse error; a request with
// an id gets exactly one answer line, which is JSON and carries that id compacted.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/bridge.hpp"
#include "app/logger.hpp"
#include "app/newBridge.hpp"
#include "check.hpp"
#include "json/coerce.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "rpc/requests.hpp"
#include "support/pipes.hpp"

namespace {

using namespace qmcp;

struct harness {
  app::bridge* b = nullptr;
  platform::fileHandle answers = platform::invalidFile;  // the reading end of the bridge's standard output
  std::string buffered;
};

// Built once and never destroyed: request threads may still be at work when the
// process ends, as in the program.
harness& theHarness() {
  static harness* h = [] {
    auto* logf = new app::logger([](std::string_view) {});
    auto spec = catalogue::loadSpec(catalogue::builtinSpec());
    FUZZ_CHECK(spec);
    auto built =
        app::newBridge(*logf, "https://quillomere.app/", "0", {"/nonexistent/qmcp-fuzz"}, true, std::move(*spec));
    FUZZ_CHECK(built);
    auto* made = new harness;
    made->b = built->release();
    made->b->catalogue.tools.erase("open_document");
    made->b->catalogue.tools.erase("replace_smart_object");
    const test::pipeEnds ends = test::makePipe(true);
    FUZZ_CHECK(ends.read != platform::invalidFile);
    made->answers = ends.read;
    made->b->out.emplace(ends.write);
    return made;
  }();
  return *h;
}

// The next answer line; fails the input when none comes within 10 s.
std::string nextAnswer(harness& h) {
  for (;;) {
    if (auto lf = h.buffered.find('\n'); lf != std::string::npos) {
      std::string line = h.buffered.substr(0, lf);
      h.buffered.erase(0, lf + 1);
      return line;
    }
    char chunk[65536];
    const auto n = test::readWithin(h.answers, chunk, std::chrono::seconds(10));
    FUZZ_CHECK(n > 0);
    h.buffered.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness& h = theHarness();
  // The reader hands over trimmed, non-empty lines without line feeds, padded.
  const json::padded line(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view text = line.view();
  if (text.empty() || text.find('\n') != std::string_view::npos || json::trimSpace(text) != text) return 0;

  {
    rpc::readBatch held(*h.b->out);  // its end writes the answer
    rpc::handleLine(h.b->catalogue, held, text);
  }

  if (!json::valid(text)) {
    FUZZ_CHECK(nextAnswer(h) == R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    return 0;
  }
  const auto fields = json::members(text);
  if (!fields) return 0;
  const json::raw id = json::member(*fields, "id");
  if (id.empty() || id == "null") return 0;

  const json::padded answer(nextAnswer(h));
  FUZZ_CHECK(json::valid(answer.view()));
  std::string compactId;
  json::appendCompact(compactId, id);
  FUZZ_CHECK(json::member(answer.view(), "id") == compactId);
  FUZZ_CHECK(answer.view().starts_with(R"({"jsonrpc":"2.0","id":)"));
  const bool result = !json::member(answer.view(), "result").empty();
  const bool failure = !json::member(answer.view(), "error").empty();
  FUZZ_CHECK(result != failure);
  return 0;
}
