// tests/process/linkedProgram.hpp: the built program on a system-chosen port with its
// link port and token read from open_editor, fake tabs linked to it, and the lines the
// assistant writes and reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "json/raw.hpp"
#include "json/read.hpp"
#include "support/child.hpp"
#include "support/fakeTab.hpp"
#include "support/processInfo.hpp"

namespace qmcp::test {

namespace fs = std::filesystem;

// The answer line of a tool call whose result is one text item.
inline std::string textAnswer(std::int64_t id, std::string_view text, bool isError) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"result":{"content":[{"type":"text","text":")" + std::string(text) + "\"}]";
  if (isError) line += R"(,"isError":true)";
  return line + "}}";
}

inline std::string toolCall(std::int64_t id, std::string_view tool, std::string_view args = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + std::string(args) + "}}\n";
}

// The id of an answer line, as written; empty when there is none.
inline std::string idOf(std::string_view line) {
  json::padded text(line);
  return std::string(json::member(text.view(), "id"));
}

// Waits until countOf(pid, what) is at most `want`, or `limit` has passed; gives the
// last count. Threads and sockets go away on the program's own schedule, with no event
// to wait for.
inline int settlesTo(int pid, std::string_view what, int want, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int now = countOf(pid, what);
  while (now > want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    now = countOf(pid, what);
  }
  return now;
}

// Waits until countOf(pid, what) has stayed the same for 300 ms, and gives it: for
// counts that settle above where they started (threads parked for reuse).
inline int steadyCount(int pid, std::string_view what) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int last = countOf(pid, what);
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - since < 300ms && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    if (int now = countOf(pid, what); now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
  }
  return last;
}

// The program on a system-chosen port, its link port and token read from open_editor.
class linkedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(program.waitErr("listening on").find("listening on 127.0.0.1:"), std::string::npos);
    program.write(toolCall(0, "open_editor"));
    const auto answer = program.readLine().value_or("");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(answer, m, std::regex(R"(#mcp=(\d+)\.([0-9a-f]{32}))"))) << answer;
    port = static_cast<std::uint16_t>(std::stoi(m[1]));
    token = m[2];
  }

  // A sanitizer's report in the program (the ASan and TSan builds run these tests)
  // is on its standard error once it has exited.
  void TearDown() override {
    program.closeInput();
    (void)program.wait();
    const std::string err = program.waitErr("\x01 (read to the end)", 5s);
    for (std::string_view report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:"})
      EXPECT_EQ(err.find(report), std::string::npos) << err.substr(0, 20000);
  }

  // A tab that linked and said hello, once the program has logged it.
  std::unique_ptr<fakeTab> linkedTab(int n) {
    auto tab = std::make_unique<fakeTab>(port);
    EXPECT_TRUE(tab->link(token));
    const std::string info = R"({"tab":)" + std::to_string(n) + "}";
    tab->hello(info);
    EXPECT_NE(program.waitErr("tab connected " + info).find("tab connected " + info), std::string::npos);
    return tab;
  }

  // Reads `n` call messages from the tab: the calls have reached it and now wait.
  std::set<std::int64_t> readCalls(fakeTab& tab, int n) {
    std::set<std::int64_t> ids;
    for (int i = 0; i < n; ++i) {
      auto message = tab.readMessage();
      if (!message) break;
      auto call = parseCall(*message);
      EXPECT_TRUE(call) << *message;
      if (call) ids.insert(call->id);
    }
    return ids;
  }

  child program{{.args = {"--port", "0", "--no-open", "--root", "/tmp"}, .env = {"HOME=/tmp"}}};
  std::uint16_t port = 0;
  std::string token;
};

}  // namespace qmcp::test
