// Calls that wait for the tab: one that never answers, or one that stops reading its
// socket, holds many calls at once. The waiting calls cost the program no thread each
// and little memory, what never waits is still answered at once, losing the tab
// answers every call exactly once, and the threads a burst used end again afterwards.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process/linkedProgram.hpp"
#include "support/countdown.hpp"

namespace qmcp::test {
namespace {

using waiting = linkedProgram;

// What the program may hold however many calls wait for the tab.
constexpr int threadLimit = 16;
constexpr long memoryLimitKiB = 96 << 10;
// Worker threads park 5 s after their last task before they end; Wine is slow besides.
constexpr auto threadsEndWithin = 20s;
constexpr std::string_view closedText = "the Quillomere tab closed the link";

const std::string pingLine = R"({"jsonrpc":"2.0","id":"ping","method":"ping"})"
                             "\n";
const std::string pingAnswer = R"({"jsonrpc":"2.0","id":"ping","result":{}})";
const std::string toolsListLine = R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})"
                                  "\n";

// A few bytes under /tmp for open_document to read, removed again at the end.
class documentFile {
 public:
  explicit documentFile(int pid) : path("/tmp/qmcp-wait-" + std::to_string(pid) + ".psd") {
    std::ofstream(path, std::ios::binary) << "8BPS";
  }
  ~documentFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  documentFile(const documentFile&) = delete;
  documentFile& operator=(const documentFile&) = delete;

  std::string name() const { return path.generic_string(); }

 private:
  fs::path path;
};

// Where export writes for call `id`; the program runs with --root /tmp.
std::string exportPath(int pid, std::int64_t id) {
  return "/tmp/qmcp-wait-" + std::to_string(pid) + "-" + std::to_string(id) + ".png";
}

// Removes at its end whatever export wrote for calls 1 to `last`.
struct exportedFiles {
  int pid = 0;
  std::int64_t last = 0;
  ~exportedFiles() {
    std::error_code ignored;
    for (std::int64_t id = 1; id <= last; ++id) fs::remove(exportPath(pid, id), ignored);
  }
};

// A tool whose call waits for the tab: its name, the editor command the tab is
// sent, and its arguments for call `id`.
struct waitingTool {
  std::string_view tool;
  std::string_view command;
  std::function<std::string(std::int64_t id)> args;
};

std::vector<waitingTool> localTools(int pid, const documentFile& document) {
  return {
      {"status", "status", [](std::int64_t) { return std::string("{}"); }},
      {"get_preview", "preview", [](std::int64_t) { return std::string(R"({"max_size":64})"); }},
      {"export", "export", [pid](std::int64_t id) { return R"({"path":")" + exportPath(pid, id) + R"("})"; }},
      {"open_document", "open", [path = document.name()](std::int64_t) { return R"({"path":")" + path + R"("})"; }},
  };
}

// `each` calls of every tool in turn, numbered on from `lastId`, which ends at the last.
std::string burst(const std::vector<waitingTool>& tools, int each, std::int64_t& lastId) {
  std::string lines;
  for (int i = 0; i < each; ++i)
    for (const auto& t : tools) {
      ++lastId;
      lines += toolCall(lastId, t.tool, t.args(lastId));
    }
  return lines;
}

// Reads `n` call messages at the tab: how many of each editor command it was sent,
// each under a number of its own.
std::map<std::string, int> commandsRead(fakeTab& tab, int n) {
  std::map<std::string, int> commands;
  std::set<std::int64_t> numbers;
  for (int i = 0; i < n; ++i) {
    auto message = tab.readMessage();
    if (!message) break;
    const auto call = parseCall(*message);
    EXPECT_TRUE(call) << message->substr(0, 200);
    if (!call) continue;
    EXPECT_TRUE(numbers.insert(call->id).second) << "call number sent twice: " << call->id;
    ++commands[call->tool];
  }
  return commands;
}

// The id of an answer line as a number, or -1 when it has none that is.
std::int64_t numericId(std::string_view line) {
  const std::string id = idOf(line);
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(id);
}

// Reads the answers to calls 1 to `last`, each the tab-closed error: every id once.
void expectEachClosedOnce(child& program, std::int64_t last) {
  std::set<std::int64_t> answered;
  while (answered.size() < static_cast<std::size_t>(last)) {
    const auto line = program.readLine();
    if (!line) {
      ADD_FAILURE() << "a call was left hanging after " << answered.size() << " answers";
      return;
    }
    const std::int64_t id = numericId(*line);
    const bool closed = id >= 1 && id <= last && *line == textAnswer(id, closedText, true);
    // Lines can be long (a late tools/list answer): a failure shows their start.
    EXPECT_TRUE(closed) << line->substr(0, 200);
    if (closed) {
      EXPECT_TRUE(answered.insert(id).second) << "answered twice: " << id;
    }
  }
  // A ping written now is answered next: no call is answered a second time later.
  program.write(pingLine);
  EXPECT_EQ(program.readLine(), pingAnswer);
}

TEST_F(waiting, silentTabHoldsManyCallsWithoutAThreadEachAndClosingAnswersEachOnce) {
  constexpr int each = 300;
  const documentFile document(program.pid());
  const auto tools = localTools(program.pid(), document);
  auto tab = linkedTab(1);

  std::int64_t last = 0;
  program.write(burst(tools, each, last));
  // What never waits is answered at once, before any of the calls ahead of it.
  program.write(pingLine + toolsListLine);
  std::map<std::string, std::string> first;
  for (int i = 0; i < 2; ++i) {
    // A long limit: the order is what counts here, and a busy machine under Wine is slow.
    const auto line = program.readLine(30s).value_or("");
    first[idOf(line)] = line;
  }
  EXPECT_EQ(first[R"("ping")"], pingAnswer);
  EXPECT_TRUE(first[R"("list")"].starts_with(R"({"jsonrpc":"2.0","id":"list","result":{"tools":[)"))
      << first[R"("list")"].substr(0, 200);

  // Every call has reached the tab and now waits for it.
  const auto commands = commandsRead(*tab, static_cast<int>(last));
  for (const auto& t : tools) {
    const auto sent = commands.find(std::string(t.command));
    EXPECT_EQ(sent == commands.end() ? 0 : sent->second, each) << t.tool;
  }

  const int threads = countOf(program.pid(), "task");
  EXPECT_GT(threads, 0);
  EXPECT_LE(threads, threadLimit) << "threads while " << last << " calls wait";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's own bookkeeping is not the program's.
  const long peak = peakResidentKiB(program.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LE(peak, memoryLimitKiB) << "KiB at most while " << last << " calls wait";
#endif

  tab->close();
  expectEachClosedOnce(program, last);
}

TEST_F(waiting, stalledTabHoldsCallsWithoutAThreadEachAndTheThreadsEndWithIt) {
  constexpr int relayed = 2000;
  auto tab = linkedTab(1);
  const int resting = steadyCount(program.pid(), "task");

  // The tab reads nothing more. Each call carries 8 KiB, 16 MiB in all: far more than
  // the socket buffers at both ends hold, so most frames cannot go out and wait.
  const std::string filler(8 << 10, 'x');
  std::string lines;
  std::int64_t last = 0;
  for (int i = 0; i < relayed; ++i) lines += toolCall(++last, "list_layers", R"({"filler":")" + filler + R"("})");
  for (int i = 0; i < 5; ++i) {
    lines += toolCall(++last, "status");
    lines += toolCall(++last, "get_preview");
  }
  // The program may stop reading its input for a while: the lines go from a thread of
  // their own, the ping last, so its answer says that every call before it was taken in.
  std::thread writer([&] { program.write(lines + pingLine); });
  EXPECT_EQ(program.readLine(30s), pingAnswer) << "nothing is answered before the ping";
  const int threads = steadyCount(program.pid(), "task");
  EXPECT_LE(threads, threadLimit) << "threads while " << last << " calls wait behind a full socket";

  // The tab goes away with bytes unread, as a closed browser tab does: its connection
  // is reset, and the calls whose frames never went out end with the rest.
  tab.reset();
  expectEachClosedOnce(program, last);
  writer.join();

  EXPECT_LE(settlesTo(program.pid(), "task", resting, threadsEndWithin), resting)
      << "threads after the calls ended, against " << resting << " at rest";
}

TEST_F(waiting, largeAnswersForAnAssistantThatDoesNotReadWaitWithoutAThreadEach) {
  constexpr int calls = 300;
  const std::string reply = R"({"layers":")" + std::string(100 << 10, 'x') + R"("})";
  auto tab = linkedTab(1);
  countdown served(calls);
  tab->serve([&](const pageCall& c) {
    served.arrive();
    return okReply(c.id, reply);
  });

  // The assistant reads nothing until every reply has reached the program: 30 MiB of
  // answers, far more than the output pipe holds, wait for it meanwhile.
  std::string lines;
  for (int id = 1; id <= calls; ++id) lines += toolCall(id, "list_layers");
  program.write(lines);
  served.wait();
  const int threads = steadyCount(program.pid(), "task");
  EXPECT_LE(threads, threadLimit) << "threads while " << calls << " large answers wait";

  std::set<std::int64_t> answered;
  for (int i = 0; i < calls; ++i) {
    const auto line = program.readLine(30s);
    ASSERT_TRUE(line) << "an answer was lost after " << i;
    EXPECT_GT(line->size(), reply.size()) << line->substr(0, 200);
    EXPECT_TRUE(answered.insert(numericId(*line)).second) << "answered twice: " << line->substr(0, 200);
  }
}

// The editor's reply to a call of each command, enough for its tool to succeed.
std::string servedReply(const pageCall& c) {
  if (c.tool == "preview")
    return okReply(c.id, R"({"base64":"AAAA","mime":"image/png","width":1,"height":1,"document":"a.psd"})");
  if (c.tool == "export") return okReply(c.id, R"({"base64":"AAAA","width":1,"height":1})");
  if (c.tool == "listLayers") return okReply(c.id, R"({"layers":[]})");
  return okReply(c.id, R"({"document":"a.psd"})");
}

TEST_F(waiting, servedBurstLeavesNoThreadsBehind) {
  constexpr int each = 100;
  const documentFile document(program.pid());
  auto tools = localTools(program.pid(), document);
  tools.push_back({"list_layers", "listLayers", [](std::int64_t) { return std::string("{}"); }});
  auto tab = linkedTab(1);
  const int linked = steadyCount(program.pid(), "task");
  tab->serve(servedReply);
  exportedFiles written{.pid = program.pid()};
  std::int64_t& last = written.last;

  // One call of each first: threads that stay for good once started, such as those
  // that read and write files, are part of the count at rest.
  program.write(burst(tools, 1, last));
  for (std::int64_t i = 0; i < last; ++i) EXPECT_TRUE(program.readLine()) << "warm-up answer " << i;
  const int resting = settlesTo(program.pid(), "task", linked, threadsEndWithin);

  const std::int64_t first = last + 1;
  program.write(burst(tools, each, last));
  std::set<std::int64_t> answered;
  for (std::int64_t i = first; i <= last; ++i) {
    const auto line = program.readLine();
    ASSERT_TRUE(line) << "a call was left hanging after " << i - first << " answers";
    EXPECT_EQ(line->find(R"("isError")"), std::string::npos) << line->substr(0, 300);
    const std::int64_t id = numericId(*line);
    EXPECT_TRUE(id >= first && id <= last) << line->substr(0, 200);
    EXPECT_TRUE(answered.insert(id).second) << "answered twice: " << id;
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(last - first + 1));

  EXPECT_LE(settlesTo(program.pid(), "task", resting, threadsEndWithin), resting)
      << "threads after the burst, against " << resting << " at rest";
}

}  // namespace
}  // namespace qmcp::test
