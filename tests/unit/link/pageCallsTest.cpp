// unit/link/pageCallsTest.cpp: the current tab and numbered calls, with fake tabs on
// a real loopback link.
#include "link/pageCalls.hpp"

#include <future>
#include <thread>

#include "link/tabConn.hpp"
#include "platform/workers.hpp"
#include "support/countdown.hpp"
#include "support/workerIdle.hpp"
#include "unit/link/linkFixture.hpp"

namespace qmcp::link {
namespace {

using test::okReply;
using test::pageCall;

class callPageTest : public linkFixture {};

TEST_F(callPageTest, failsAtOnceWithoutTabAndUsesNoNumber) {
  auto r = callPage(h, "listLayers", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "Quillomere is not connected. Call open_editor, then allow the link in the tab that opens.");
  EXPECT_EQ(h.nextCall, 0);

  auto tab = linkedTab();
  tab->serve([](const pageCall& c) { return okReply(c.id, std::to_string(c.id)); });
  EXPECT_EQ(outcome(callPage(h, "listLayers", "{}")), "1");
}

TEST_F(callPageTest, sendsNumberedCallMessages) {
  auto tab = linkedTab();
  auto first = callAsync("listLayers", "");
  EXPECT_EQ(tab->readMessage(), R"({"id":1,"tool":"listLayers","args":{}})");
  auto second = callAsync("setLayer", R"({"name":"a<b>&c","n":[1,2]})");
  EXPECT_EQ(tab->readMessage(), R"({"id":2,"tool":"setLayer","args":{"name":"a<b>&c","n":[1,2]}})");
  tab->sendText(okReply(2, R"({"done":true})"));
  tab->sendText(okReply(1, R"([1, 2])"));
  EXPECT_EQ(outcome(first.get()), "[1, 2]");
  EXPECT_EQ(outcome(second.get()), R"({"done":true})");
}

TEST_F(callPageTest, matchesAnswersOutOfOrder) {
  auto tab = linkedTab();
  std::vector<pageCall> held;  // only the serving thread touches it
  tab->serve([&](const pageCall& c) {
    held.push_back(c);
    if (held.size() == 2)  // answer the later call first, each with its tool's name
      for (auto& call : {held[1], held[0]}) tab->sendText(okReply(call.id, '"' + call.tool + '"'));
    return std::string();
  });
  auto a = callAsync("a");
  auto c = callAsync("c");
  EXPECT_EQ(outcome(a.get()), R"("a")");
  EXPECT_EQ(outcome(c.get()), R"("c")");
}

TEST_F(callPageTest, readsRepliesByScriptRules) {
  struct row {
    std::string tail;  // the reply after its "id"
    std::string want;
  };
  const std::vector<row> rows = {
      {R"("ok":true,"result":{"a":1})", R"({"a":1})"},
      {R"("ok":true)", ""},
      {R"("ok":"false","result":7)", "7"},
      {R"("ok":1,"result":null)", "null"},
      {R"("ok":0,"error":"no layer")", "error: no layer"},
      {R"("ok":false,"error":{"code":3})", "error: [object Object]"},
      {R"("ok":null,"error":42)", "error: 42"},
      {R"("result":1)", "error: failed"},
      {R"("ok":false,"error":"")", "error: failed"},
      {R"("OK":true,"Result":"case")", R"("case")"},
      {R"("ok":false,"ok":true,"result":"last")", R"("last")"},
      {R"("type":"other","ok":true,"result":"typed")", R"("typed")"},
  };
  auto tab = linkedTab();
  tab->serve([&](const pageCall& c) {
    return R"({"id":)" + std::to_string(c.id) + "," + rows[std::stoul(c.tool.substr(3))].tail + "}";
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].tail);
    EXPECT_EQ(outcome(callPage(h, "row" + std::to_string(i), "")), rows[i].want);
  }
}

class shortCallTest : public linkFixture {
  void limitsHook(linkLimits& l) override { l.call = std::chrono::milliseconds(300); }
};

TEST_F(shortCallTest, timesOutAndDropsLateAnswer) {
  auto tab = linkedTab();
  auto r = callAsync("listLayers");
  auto call = tab->readMessage();
  ASSERT_TRUE(call);
  EXPECT_EQ(outcome(r.get()), "error: listLayers timed out");
  {
    std::lock_guard hold(h.mu);
    EXPECT_TRUE(h.waiting.empty());
  }
  // The late answer is dropped; the next call has the next number and its own answer.
  tab->sendText(okReply(1, R"("late")"));
  auto next = callAsync("status");
  EXPECT_EQ(tab->readMessage(), R"({"id":2,"tool":"status","args":{}})");
  tab->sendText(okReply(2, R"("on time")"));
  EXPECT_EQ(outcome(next.get()), R"("on time")");
}

TEST_F(shortCallTest, ignoresNumbersThatAreNotPlainIntegers) {
  auto tab = linkedTab();
  tab->serve([&](const pageCall& c) {
    const auto n = std::to_string(c.id);
    for (const auto& id : {'"' + n + '"', n + ".0", n + "e0", "+" + n, n + " x", std::string("null")})
      tab->sendText(R"({"id":)" + id + R"(,"ok":true,"result":"wrong"})");
    tab->hello(R"({"after":"replies"})");  // a marker: the replies above were read first
    return std::string();
  });
  auto r = callAsync("listLayers");
  EXPECT_TRUE(log.await(R"(tab connected {"after":"replies"})"));
  EXPECT_EQ(outcome(r.get()), "error: listLayers timed out");
}

class takeOverTest : public linkFixture {};

TEST_F(takeOverTest, newerTabFailsWaitingCallsAndClosesOlder) {
  auto older = linkedTab(R"({"tab":"older"})");
  test::countdown bothArrived(2);
  older->serve([&](const pageCall&) {
    bothArrived.arrive();
    return std::string();  // never answers
  });
  auto a = callAsync("listLayers");
  auto c = callAsync("status");
  bothArrived.wait();

  auto newer = linkedTab(R"({"tab":"newer"})");
  EXPECT_EQ(outcome(a.get()), "error: another tab took over the link");
  EXPECT_EQ(outcome(c.get()), "error: another tab took over the link");
  EXPECT_EQ(older->servingEnded(), std::string("\x03\xe8", 2));  // close 1000, then the connection ends

  newer->serve([](const pageCall& call) { return okReply(call.id, std::to_string(call.id)); });
  EXPECT_EQ(outcome(callPage(h, "status", "")), "3");  // numbers go on rising across tabs
  EXPECT_EQ(tabInfo(*currentPage(h)), R"({"tab":"newer"})");

  closeAndWait(h);
  // Only the current tab's end is logged, not the replaced one's.
  EXPECT_EQ(log.starting("tab disconnected").size(), 1u);
}

TEST_F(takeOverTest, tabClosingFailsWaitingCall) {
  auto tab = linkedTab();
  auto r = callAsync("exportDocument");
  ASSERT_TRUE(tab->readMessage());
  tab->close();
  EXPECT_EQ(outcome(r.get()), "error: the Quillomere tab closed the link");
  EXPECT_TRUE(log.await("tab disconnected"));
  EXPECT_EQ(currentPage(h), nullptr);
  EXPECT_EQ(outcome(callPage(h, "status", "")),
            "error: Quillomere is not connected. Call open_editor, then allow the link in the tab that opens.");
}

// Calls without a waiting thread: the answer goes to a function, on whichever thread has it.
class callPageNowTest : public linkFixture {
 protected:
  // Makes the call; the future gets the outcome and whether it came on this thread.
  std::future<std::string> callNow(std::string_view command, std::string_view args = "{}") {
    auto done = std::make_shared<std::promise<std::string>>();
    auto got = done->get_future();
    const auto caller = std::this_thread::get_id();
    const auto then = [done, caller](std::expected<reply, error> r, answerBatch*) {
      done->set_value(outcome(r) + (std::this_thread::get_id() == caller ? " (here)" : ""));
    };
    // Declined while the frame before is still going out (on Windows it always goes
    // out on a thread of its own): tried again once that is done.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool made = false;
    while (!(made = callPageNow(h, command, args, then)) && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::yield();
    EXPECT_TRUE(made);
    return got;
  }
};

TEST_F(callPageNowTest, answersOnTheThreadThatHasTheAnswer) {
  EXPECT_EQ(callNow("listLayers").get(),
            "error: Quillomere is not connected. Call open_editor, then allow the link in the tab that opens. (here)");
  EXPECT_EQ(h.nextCall, 0);

  auto tab = linkedTab();
  auto first = callNow("listLayers", R"({"a":1})");
  auto second = callNow("setLayer");
  EXPECT_EQ(tab->readMessage(), R"({"id":1,"tool":"listLayers","args":{"a":1}})");
  EXPECT_EQ(tab->readMessage(), R"({"id":2,"tool":"setLayer","args":{}})");
  tab->sendText(okReply(2, R"("second")"));
  tab->sendText(okReply(1, R"({"layers":[]})"));
  EXPECT_EQ(first.get(), R"({"layers":[]})");
  EXPECT_EQ(second.get(), R"("second")");
}

TEST_F(callPageNowTest, isWithdrawnWithoutANumberWhenAnotherFrameIsGoingOut) {
  auto tab = linkedTab();  // it never reads, so a large call fills the socket and waits
  auto large = callAsync("open", R"({"base64":")" + std::string(64 << 20, 'A') + R"("})");
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (bool enlisted = false; !enlisted && std::chrono::steady_clock::now() < giveUp; std::this_thread::yield()) {
    std::lock_guard hold(h.mu);
    enlisted = !h.waiting.empty();
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(callPageNow(h, "listLayers", "{}", [](std::expected<reply, error>, answerBatch*) {}));
  {
    std::lock_guard hold(h.mu);
    EXPECT_EQ(h.nextCall, 1) << "a call that did not go out took no number";
    EXPECT_EQ(h.waiting.size(), 1u);
  }
  tab->close();
  EXPECT_EQ(outcome(large.get()), "error: the Quillomere tab closed the link");
}

TEST_F(callPageNowTest, failsWhenAnotherTabTakesOver) {
  auto older = linkedTab(R"({"tab":"older"})");
  auto r = callNow("status");
  ASSERT_TRUE(older->readMessage());
  auto newer = linkedTab(R"({"tab":"newer"})");
  EXPECT_EQ(r.get(), "error: another tab took over the link");
}

TEST_F(callPageNowTest, anAnswerMadeAtOnceGoesWhereItsBatchHoldsAnswers) {
  struct answers final : answerBatch {
    void add(std::string_view) override {}
    void flush() override {}
  } mine;
  callBatch batch(&mine);
  answerBatch* heldAt = nullptr;
  EXPECT_TRUE(callPageNow(
      h, "listLayers", "{}", [&heldAt](std::expected<reply, error>, answerBatch* at) { heldAt = at; }, batch));
  EXPECT_EQ(heldAt, &mine) << "not connected: answered at once, into the caller's batch";
}

TEST_F(callPageNowTest, framesLeftWithNoThreadToFinishThemCloseTheTab) {
  const test::shortWorkerIdle idle;
  auto tab = linkedTab();  // it never reads, so the socket takes only part of a large frame
  ASSERT_TRUE(test::shortWorkerIdle::allEnded());
  platform::failThreadStarts(1);
  auto done = std::make_shared<std::promise<std::string>>();
  auto got = done->get_future();
  {
    callBatch batch;
    EXPECT_TRUE(callPageNow(
        h, "open", R"({"base64":")" + std::string(32 << 20, 'A') + R"("})",
        [done](std::expected<reply, error> r, answerBatch*) { done->set_value(outcome(r)); }, batch));
  }  // sent: the rest would go to a thread of its own, which cannot start
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the call hung";
  EXPECT_EQ(got.get(), "error: the Quillomere tab closed the link");
  EXPECT_TRUE(log.await("tab disconnected"));
}

// Calls whose frame cannot go out at once wait in their tab's queue, not on threads.
class callPageLaterTest : public callPageNowTest {
 protected:
  // Starts a call as a tool does: at once when it can go out, else queued.
  std::future<std::string> start(std::string_view command) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto got = done->get_future();
    callBatch batch;
    startCall(
        h, command, "{}", [done](std::expected<reply, error> r, answerBatch*) { done->set_value(outcome(r)); }, batch);
    return got;
  }
};

// "c<i>", appended: MinGW's g++ 12 warns falsely on "c" + std::string at -O3.
std::string command(int i) {
  std::string name = "c";
  name += std::to_string(i);
  return name;
}

TEST_F(callPageLaterTest, waitForTheTurnInOrderOnOneThread) {
  const test::shortWorkerIdle idle;
  auto tab = linkedTab();
  ASSERT_TRUE(test::shortWorkerIdle::allEnded());
  std::vector<std::future<std::string>> calls;
  {
    const auto kept = currentPage(h);  // outlives the turn, as it does for the turn's holders
    tabConn::turn held(*kept);         // another frame is going out: none can go now
    for (int i = 0; i < 200; ++i) calls.push_back(start(command(i)));
    EXPECT_EQ(platform::liveWorkers(), 1u) << "the queue waits on one thread";
    std::lock_guard hold(h.mu);
    EXPECT_EQ(h.nextCall, 0) << "a queued call has no number before its frame goes out";
  }
  for (int i = 0; i < 200; ++i) {
    std::string want = R"({"id":)";
    want += std::to_string(i + 1);
    want += R"(,"tool":")";
    want += command(i);
    want += R"(","args":{}})";
    ASSERT_EQ(tab->readMessage(), want);
  }
  auto later = start("later");  // the queue is empty again: it goes at once
  EXPECT_EQ(tab->readMessage(), R"({"id":201,"tool":"later","args":{}})");
  for (int i = 200; i >= 0; --i) tab->sendText(okReply(i + 1, std::to_string(i)));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(calls[i].get(), std::to_string(i));
  EXPECT_EQ(later.get(), "200");
}

TEST_F(callPageLaterTest, failAsWaitingCallsDoWhenTheTabGoes) {
  auto tab = linkedTab();
  auto kept = currentPage(h);
  std::vector<std::future<std::string>> calls;
  {
    tabConn::turn held(*kept);
    for (int i = 0; i < 3; ++i) calls.push_back(start("listLayers"));
    tab->close();
    ASSERT_TRUE(log.await("tab disconnected"));
  }
  for (auto& call : calls) EXPECT_EQ(call.get(), "error: the Quillomere tab closed the link");
  std::lock_guard hold(h.mu);
  EXPECT_EQ(h.nextCall, 0) << "no frame went out";
}

TEST_F(callPageLaterTest, isAnsweredAtOnceWhenNoThreadCanRunTheQueue) {
  EXPECT_EQ(start("listLayers").get(),
            "error: Quillomere is not connected. Call open_editor, then allow the link in the tab that opens.");
  const test::shortWorkerIdle idle;
  auto tab = linkedTab();
  ASSERT_TRUE(test::shortWorkerIdle::allEnded());
  const auto kept = currentPage(h);  // outlives the turn, as it does for the turn's holders
  tabConn::turn held(*kept);
  platform::failThreadStarts(1);
  auto call = start("listLayers");
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the call hung";
  const std::string got = call.get();
  EXPECT_TRUE(got.starts_with("error: cannot start a thread for this call: ")) << got;
}

class shortCallNowTest : public callPageNowTest {
  void limitsHook(linkLimits& l) override { l.call = std::chrono::milliseconds(300); }
};

TEST_F(shortCallNowTest, timesOutWithoutAWaitingThread) {
  auto tab = linkedTab();
  auto r = callNow("listLayers");
  ASSERT_TRUE(tab->readMessage());
  EXPECT_EQ(r.get(), "error: listLayers timed out");
  std::lock_guard hold(h.mu);
  EXPECT_TRUE(h.waiting.empty());
}

class helloTest : public linkFixture {};

TEST_F(helloTest, storesInfoAndLogsItCompact) {
  auto tab = std::make_unique<test::fakeTab>(port());
  ASSERT_TRUE(tab->link(token));
  struct row {
    std::string message;
    std::string info;  // what tabInfo gives afterwards
  };
  const row rows[] = {
      {R"({"type":"hello","info":{ "doc" : "a.psd", "n" : [1, 2] }})", R"({ "doc" : "a.psd", "n" : [1, 2] })"},
      {R"({"type":"hello","info":0})", "{}"},
      {R"({"type":"hello","info":""})", "{}"},
      {R"({"type":"hello","info":null})", "{}"},
      {R"({"type":"hello","info":false})", "{}"},
      {R"({"type":"hello"})", "{}"},
      {R"({"type":"hello","info":"tab \u0041"})", R"("tab \u0041")"},
  };
  // A pong proves the tab's reader runs, so it is current; it has not said hello.
  tab->sendFrame(9, "");
  ASSERT_EQ(tab->readFrame()->opcode, 10);
  auto current = currentPage(h);
  ASSERT_TRUE(current);
  EXPECT_EQ(tabInfo(*current), "null");

  int logged = 0;
  for (const auto& [message, info] : rows) {
    SCOPED_TRACE(message);
    tab->sendText(message);
    std::string compact = info == R"({ "doc" : "a.psd", "n" : [1, 2] })" ? R"({"doc":"a.psd","n":[1,2]})" : info;
    ASSERT_TRUE(log.await("tab connected " + compact, info == "{}" ? ++logged : 1));
    EXPECT_EQ(tabInfo(*current), info);
  }
}

TEST_F(helloTest, helloWithNumberIsNoReply) {
  auto tab = linkedTab();
  auto r = callAsync("status");
  ASSERT_TRUE(tab->readMessage());
  tab->sendText(R"({"type":"hello","id":1,"ok":true,"result":"hello?","info":{"x":1}})");
  ASSERT_TRUE(log.await(R"(tab connected {"x":1})"));
  tab->sendText(R"(not json)");
  tab->sendText(R"([1,"id"])");
  tab->sendText(okReply(1, R"("reply")"));
  EXPECT_EQ(outcome(r.get()), R"("reply")");
}

}  // namespace
}  // namespace qmcp::link
