// Faults around the built program: the tab's link dropping under load, many tabs
// linking at once, standard input or output going away. Each test checks what the
// assistant reads and that no call is lost or left hanging.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "process/linkedProgram.hpp"
#include "support/countdown.hpp"

namespace qmcp::test {
namespace {

using faults = linkedProgram;

TEST_F(faults, tabDroppingAnswersEveryWaitingCall) {
  auto tab = linkedTab(1);
  std::string calls;
  for (int id = 1; id <= 100; ++id) calls += toolCall(id, "list_layers");
  program.write(calls);
  EXPECT_EQ(readCalls(*tab, 100).size(), 100u);

  tab->close();
  std::set<std::string> answered;
  for (int i = 0; i < 100; ++i) {
    auto line = program.readLine();
    ASSERT_TRUE(line) << "a call was left hanging after " << i << " answers";
    const auto id = idOf(*line);
    EXPECT_EQ(*line, textAnswer(std::stoll(id), "the Quillomere tab closed the link", true));
    answered.insert(id);
  }
  EXPECT_EQ(answered.size(), 100u);
  EXPECT_NE(program.waitErr("tab disconnected").find("[quillomere-mcp] tab disconnected\n"), std::string::npos);

  // The link is free again: the next call says so at once.
  program.write(toolCall(101, "list_layers"));
  EXPECT_EQ(program.readLine(), textAnswer(101,
                                           "Quillomere is not connected. Call open_editor, then allow the "
                                           "link in the tab that opens.",
                                           true));
}

TEST_F(faults, manyTabsLinkingAtOnceLeaveOneCurrentAndLoseNoCall) {
  const int fdsBefore = countOf(program.pid(), "fd");
  const int threadsBefore = countOf(program.pid(), "task");
  ASSERT_GT(fdsBefore, 0);

  // Each tab answers every call with its own number.
  auto serveAs = [](fakeTab& tab, int n) {
    tab.serve([n](const pageCall& c) { return okReply(c.id, std::to_string(n)); });
  };
  auto first = linkedTab(0);
  serveAs(*first, 0);

  constexpr int tabCount = 20;
  constexpr int callCount = 200;
  std::vector<std::unique_ptr<fakeTab>> tabs(tabCount);
  test::countdown ready(tabCount + 1);
  std::vector<std::thread> linking;
  for (int i = 0; i < tabCount; ++i)
    linking.emplace_back([&, i] {
      auto tab = std::make_unique<fakeTab>(port);
      ready.arriveAndWait();
      EXPECT_TRUE(tab->link(token));
      tab->hello(R"({"tab":)" + std::to_string(i + 1) + "}");
      serveAs(*tab, i + 1);
      tabs[i] = std::move(tab);
    });
  std::string firstHalf, secondHalf;
  for (int id = 1; id <= callCount / 2; ++id) firstHalf += toolCall(id, "list_layers");
  for (int id = callCount / 2 + 1; id <= callCount; ++id) secondHalf += toolCall(id, "list_layers");
  program.write(firstHalf);
  ready.arriveAndWait();  // the tabs link while the calls are answered
  program.write(secondHalf);
  for (auto& t : linking) t.join();

  std::set<std::string> answered;
  const std::regex servedBy(
      R"(\{"jsonrpc":"2\.0","id":\d+,"result":\{"content":\[\{"type":"text","text":"\d+"\}\]\}\})");
  for (int i = 0; i < callCount; ++i) {
    auto line = program.readLine();
    ASSERT_TRUE(line) << "a call was left hanging after " << i << " answers";
    const auto id = idOf(*line);
    answered.insert(id);
    if (!std::regex_match(*line, servedBy)) {
      EXPECT_EQ(*line, textAnswer(std::stoll(id), "another tab took over the link", true));
    }
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(callCount));

  // A tab's 101 comes before its connection's thread makes it current, so the storm
  // is over only once all tabs but one have been taken over: a tab is taken over only
  // after it was made current, and the last one made current never is.
  std::vector<fakeTab*> all{first.get()};  // tab n at index n
  for (auto& t : tabs) all.push_back(t.get());
  std::mutex mu;
  std::condition_variable gone;
  std::vector<std::optional<std::optional<std::string>>> heard(all.size());  // each tab's close payload, once it ended
  int goneCount = 0;
  std::vector<std::thread> ending;
  for (std::size_t n = 0; n < all.size(); ++n)
    ending.emplace_back([&, n] {
      auto payload = all[n]->servingEnded();
      {
        std::lock_guard hold(mu);
        heard[n] = std::move(payload);
        ++goneCount;
      }
      gone.notify_all();
    });
  {
    std::unique_lock hold(mu);
    EXPECT_TRUE(gone.wait_for(hold, 10s, [&] { return goneCount >= tabCount; })) << goneCount << " tabs taken over";
  }

  // Exactly one tab is current: it answers the next call, and every other tab was
  // sent the close frame with status 1000.
  program.write(toolCall(1000, "list_layers"));
  const auto line = program.readLine().value_or("");
  std::smatch m;
  const bool servedByOne = std::regex_search(line, m, std::regex(R"re("text":"(\d+)")re"));
  EXPECT_TRUE(servedByOne) << line;
  const int current = servedByOne ? std::stoi(m[1]) : 0;
  EXPECT_GE(current, 1) << "the tab linked first stayed current";
  {
    std::lock_guard hold(mu);
    for (int n = 0; n <= tabCount; ++n) {
      if (n != current) {
        EXPECT_EQ(heard[n], std::optional(std::optional(std::string("\x03\xe8", 2)))) << "tab " << n;
      }
    }
  }
  EXPECT_EQ(program.waitErr("").find("tab disconnected"), std::string::npos);

  // Once the current tab goes too, no socket is left behind. Threads that ran requests
  // may stay parked for the next ones, at most one for each call that was in flight.
  all[current]->close();
  for (auto& t : ending) t.join();
  if (current >= 1) {
    EXPECT_NE(program.waitErr("tab disconnected").find("tab disconnected"), std::string::npos);
  }
  tabs.clear();
  first.reset();
  EXPECT_EQ(settlesTo(program.pid(), "fd", fdsBefore), fdsBefore);
  const int threadsAfter = steadyCount(program.pid(), "task");
  EXPECT_LE(threadsAfter, threadsBefore + callCount + 1);

  // A second storm of tabs, without calls, adds neither: every thread a link had ends.
  test::countdown again(tabCount + 1);
  linking.clear();
  for (int i = 0; i < tabCount; ++i)
    linking.emplace_back([&, i] {
      auto tab = std::make_unique<fakeTab>(port);
      again.arriveAndWait();
      EXPECT_TRUE(tab->link(token));
      tab->close();
    });
  again.arriveAndWait();
  for (auto& t : linking) t.join();
  EXPECT_EQ(settlesTo(program.pid(), "fd", fdsBefore), fdsBefore);
  EXPECT_EQ(settlesTo(program.pid(), "task", threadsAfter), threadsAfter);
}

TEST_F(faults, endOfInputWithCallsInFlightExitsAtOnce) {
  auto tab = linkedTab(1);
  std::string calls;
  for (int id = 1; id <= 64; ++id) calls += toolCall(id, "list_layers");
  program.write(calls);
  ASSERT_EQ(readCalls(*tab, 64).size(), 64u);  // all 64 wait for the tab

  program.closeInput();
  EXPECT_EQ(program.wait(1s), 0);
}

TEST_F(faults, closedOutputStillServesTheTabUntilInputEnds) {
  program.closeOutput();
  // Answers now fail to be written; the program must neither die nor stop reading.
  program.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                "\n" +
                toolCall(2, "guide"));
  auto tab = linkedTab(1);
  program.write(toolCall(3, "list_layers"));
  auto call = parseCall(tab->readMessage().value_or(""));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->tool, "listLayers");
  tab->sendText(okReply(call->id, "[]"));  // its answer cannot be written either

  program.write(toolCall(4, "set_layer", R"({"id":7})"));
  call = parseCall(tab->readMessage().value_or(""));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->tool, "setLayer");
  EXPECT_EQ(call->args, R"({"id":7})");

  program.closeInput();
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace qmcp::test
