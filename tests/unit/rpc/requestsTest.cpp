// unit/rpc/requestsTest.cpp: a request whose work cannot get its memory or a thread is
// answered as failed, and the requests after it are answered as usual.
#include "rpc/requests.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/table.hpp"
#include "platform/workers.hpp"
#include "rpc/output.hpp"
#include "support/pipes.hpp"
#include "support/workerIdle.hpp"

namespace qmcp::rpc {
namespace {

class requests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ends.read, platform::invalidFile);
    out.log = [this](std::string_view line) {
      std::lock_guard hold(logMu);
      logged.emplace_back(line);
    };
    t.listed = {"hog", "hogAtOnce", "fine", "counted"};
    t.tools["hog"].run = [](json::raw) -> std::expected<json::toolResult, error> { throw std::bad_alloc(); };
    t.tools["hogAtOnce"].run = [](json::raw) -> std::expected<json::toolResult, error> { return {}; };
    t.tools["hogAtOnce"].start = [](json::raw, const catalogue::toolAnswerFunc&, link::callBatch&) {
      throw std::length_error("basic_string::_M_create");
    };
    t.tools["fine"].run = [](json::raw) -> std::expected<json::toolResult, error> {
      return json::toolResult{.content = {json::content{.type = "text", .text = "done"}}};
    };
    t.tools["counted"].run = [this](json::raw) -> std::expected<json::toolResult, error> {
      ++counted;
      return json::toolResult{.content = {json::content{.type = "text", .text = "counted"}}};
    };
  }
  void TearDown() override {
    test::closeEnd(ends.read);
    test::closeEnd(ends.write);
  }

  // The next line written to standard output.
  std::string nextLine() {
    while (pending.find('\n') == std::string::npos) {
      std::array<char, 4096> buf{};
      const auto n = test::readWithin(ends.read, buf, std::chrono::seconds(10));
      if (n <= 0) return "<nothing: " + pending + ">";
      pending.append(buf.data(), static_cast<std::size_t>(n));
    }
    const std::size_t end = pending.find('\n');
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    return line;
  }
  std::vector<std::string> loggedLines() {
    std::lock_guard hold(logMu);
    return logged;
  }
  void request(std::string line) {
    line.append(64, ' ');  // the reader's padding
    readBatch held(out);
    handleLine(t, held, std::string_view(line).substr(0, line.size() - 64));
    held.send();
  }

  test::pipeEnds ends = test::makePipe(true);
  output out{ends.write};
  catalogue::table t;
  // Worker threads log as well as this one. Reading their answers from the pipe orders
  // them, but the thread sanitizer does not see writes made with pwritev2.
  std::mutex logMu;
  std::vector<std::string> logged;  // guarded by logMu
  std::string pending;
  std::atomic<int> counted{0};
};

TEST_F(requests, aToolOutOfMemoryIsAnsweredAsFailedAndTheNextIsServed) {
  const test::shortWorkerIdle idle;
  const std::string failed = R"("result":{"content":[{"type":"text","text":"out of memory"}],"isError":true}})";
  request(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"hog"}})");
  EXPECT_EQ(nextLine(), R"({"jsonrpc":"2.0","id":1,)" + failed);
  request(R"({"jsonrpc":"2.0","id":"two","method":"tools/call","params":{"name":"hogAtOnce"}})");
  EXPECT_EQ(nextLine(), R"({"jsonrpc":"2.0","id":"two",)" + failed);
  request(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"fine"}})");
  EXPECT_EQ(nextLine(), R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"done"}]}})");
  EXPECT_EQ(loggedLines(), (std::vector<std::string>{"out of memory: request 1 answered as failed",
                                                     R"(out of memory: request "two" answered as failed)"}));
  // The threads that ran the tools may still be letting go of the output.
  EXPECT_TRUE(test::shortWorkerIdle::allEnded());
}

TEST_F(requests, aToolCallThatCannotHaveAThreadIsAnsweredWithAnErrorResult) {
  const test::shortWorkerIdle idle;
  ASSERT_TRUE(test::shortWorkerIdle::allEnded());  // so that the call needs a new thread
  platform::failThreadStarts(1);
  request(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"counted"}})");
  EXPECT_EQ(nextLine(),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)"
            R"("cannot start a thread for this call: resource temporarily unavailable"}],"isError":true}})");
  EXPECT_EQ(counted, 0) << "the call ran on the reading thread";
  request(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"counted"}})");
  EXPECT_EQ(nextLine(), R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"counted"}]}})");
  EXPECT_EQ(counted, 1);
  // The thread that wrote the answer may still be letting go of the output.
  EXPECT_TRUE(test::shortWorkerIdle::allEnded());
}

}  // namespace
}  // namespace qmcp::rpc
