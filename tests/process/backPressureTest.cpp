// An assistant that does not read its answers: the program stops taking requests once
// a bounded queue of answers waits, so its memory stays small; when reading resumes
// every answer arrives once and whole; and the end of input still ends it at once.
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "json/raw.hpp"
#include "json/read.hpp"
#include "support/child.hpp"
#include "support/processInfo.hpp"

namespace qmcp::test {
namespace {

std::string toolsList(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/list"})"
         "\n";
}

// Waits until the program's resident memory has stayed the same for 300 ms: it has
// done what it does while its answers are not read. There is no event to wait for.
void waitUntilSteady(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  long last = residentKiB(pid);
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - since < 300ms && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    if (const long now = residentKiB(pid); now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
  }
}

class backPressure : public ::testing::Test {
 protected:
  void SetUp() override { server.waitErr("listening on"); }

  // Sends `count` tools/list requests, numbered from 1, from a thread of its own: the
  // pipe may fill once the program stops reading.
  void sendRequests(int count) {
    writer = std::thread([this, count] {
      std::string all;
      for (int id = 1; id <= count; ++id) all += toolsList(id);
      server.write(all);
    });
  }

  void TearDown() override {
    if (writer.joinable()) writer.join();
  }

  child server{{.args = {"--port", "0", "--no-open", "--root", "/tmp"}, .env = {"HOME=/tmp"}}};
  std::thread writer;
};

TEST_F(backPressure, anAssistantNotReadingCostsBoundedMemoryAndGetsEveryAnswerOnceWhole) {
  constexpr int requests = 20000;
  sendRequests(requests);
  waitUntilSteady(server.pid());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's own bookkeeping (freed memory held back to catch late uses) is not
  // the program's.
  const long peak = peakResidentKiB(server.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LE(peak, 96 << 10) << "KiB at most while " << requests << " answers could not leave";
#endif

  std::set<int> answered;
  std::string firstBody;
  for (int i = 0; i < requests; ++i) {
    auto line = server.readLine();
    ASSERT_TRUE(line) << "after " << i << " answers";
    const json::padded text(*line);
    const int id = std::stoi(std::string(json::member(text.view(), "id")));
    EXPECT_TRUE(answered.insert(id).second) << "answered twice: " << id;
    // Every answer is the same whole list after its id.
    const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",";
    ASSERT_TRUE(line->starts_with(head)) << line->substr(0, 200);
    const std::string body = line->substr(head.size());
    if (firstBody.empty()) {
      firstBody = body;
      EXPECT_TRUE(body.starts_with(R"("result":{"tools":[)")) << body.substr(0, 200);
    }
    ASSERT_EQ(body, firstBody) << "answer " << id;
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(requests));
  EXPECT_EQ(*answered.begin(), 1);
  EXPECT_EQ(*answered.rbegin(), requests);
  server.write(R"({"jsonrpc":"2.0","id":"last","method":"ping"})"
               "\n");
  EXPECT_EQ(server.readLine(), R"({"jsonrpc":"2.0","id":"last","result":{}})");
}

TEST_F(backPressure, theEndOfInputWhileRequestsWaitEndsTheProgramAtOnce) {
  sendRequests(1000);  // fewer bytes than any pipe holds, far more answers than the queue
  writer.join();
  waitUntilSteady(server.pid());
  server.closeInput();
  EXPECT_EQ(server.wait(3s), 0);
}

}  // namespace
}  // namespace qmcp::test
