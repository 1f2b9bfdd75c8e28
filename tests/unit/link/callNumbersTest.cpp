// unit/link/callNumbersTest.cpp: the numbers a tab sees are 1, 2, 3, … in the order the
// frames arrive, without gaps, however the calls race: many at once, a socket kept
// full by a frame already going out, a newer tab taking over in the middle. Each test
// runs several rounds, since the faults it guards against are races.
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "link/pageCalls.hpp"
#include "unit/link/linkFixture.hpp"

namespace qmcp::link {
namespace {

using test::okReply;
using test::pageCall;

class callNumbersTest : public linkFixture {
 protected:
  // The numbers a tab received, in the order their frames arrived.
  struct received {
    std::mutex mu;
    std::vector<std::int64_t> ids;
    void add(std::int64_t id) {
      std::lock_guard hold(mu);
      ids.push_back(id);
    }
    std::vector<std::int64_t> all() {
      std::lock_guard hold(mu);
      return ids;
    }
  };

  // A tab that records every call and answers it with its own number.
  std::unique_ptr<test::fakeTab> recordingTab(received& got, std::string_view info) {
    auto tab = linkedTab(info);
    tab->serve([&got](const pageCall& c) {
      got.add(c.id);
      return okReply(c.id, std::to_string(c.id));
    });
    return tab;
  }

  // Starts `n` calls at once, every other one the way the reading thread starts a small
  // relayed call (at once when its frame can go out now, else on a thread of its own).
  std::vector<std::future<std::string>> startCalls(int n) {
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < n; ++i) {
      if (i % 2 == 0) {
        auto done = std::make_shared<std::promise<std::string>>();
        calls.push_back(done->get_future());
        if (!callPageNow(h, "now", "{}",
                         [done](std::expected<reply, error> r, answerBatch*) { done->set_value(outcome(r)); }))
          calls.back() = std::async(std::launch::async, [this] { return outcome(callPage(h, "later", "{}")); });
      } else {
        calls.push_back(std::async(std::launch::async, [this] { return outcome(callPage(h, "thread", "{}")); }));
      }
    }
    return calls;
  }

  // Starts a call into `batch`, which must take it; the future gets its outcome.
  std::future<std::string> callInto(callBatch& batch, std::string_view command) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    EXPECT_TRUE(callPageNow(
        h, command, "{}", [done](std::expected<reply, error> r, answerBatch*) { done->set_value(outcome(r)); }, batch));
    return answer;
  }

  std::int64_t lastNumber() {
    std::lock_guard hold(h.mu);
    return h.nextCall;
  }
};

// first, first + 1, …, last.
std::vector<std::int64_t> run(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(std::max<std::int64_t>(0, last - first + 1)));
  std::iota(out.begin(), out.end(), first);
  return out;
}

TEST_F(callNumbersTest, followTheFramesWhenManyCallsStartRightAfterLinking) {
  constexpr int calls = 32;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::int64_t before = lastNumber();
    received got;
    auto tab = recordingTab(got, R"({"round":)" + std::to_string(round) + "}");
    for (auto& call : startCalls(calls)) EXPECT_NE(call.get().substr(0, 6), "error:");
    EXPECT_EQ(got.all(), run(before + 1, before + calls));
  }
}

TEST_F(callNumbersTest, followTheFramesWhileAFrameIsGoingOutToAFullSocket) {
  constexpr int calls = 24;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::int64_t first = lastNumber() + 1;
    auto tab = linkedTab(R"({"full":)" + std::to_string(round) + "}");  // reads nothing yet
    auto large = callAsync("open", R"({"base64":")" + std::string(16 << 20, 'A') + R"("})");
    while (lastNumber() < first) std::this_thread::yield();  // the large frame is going out
    auto started = startCalls(calls);

    received got;
    tab->serve([&got](const pageCall& c) {
      got.add(c.id);
      return okReply(c.id, "0");
    });
    EXPECT_EQ(outcome(large.get()), "0");
    for (auto& call : started) EXPECT_EQ(call.get(), "0");
    EXPECT_EQ(got.all(), run(first, first + calls));
  }
}

TEST_F(callNumbersTest, continueWithoutGapsWhenANewerTabTakesOverMidway) {
  constexpr int calls = 16;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::int64_t before = lastNumber();
    received olderGot;
    received newerGot;
    auto older = recordingTab(olderGot, R"({"older":)" + std::to_string(round) + "}");
    auto racing = startCalls(calls);
    auto newer = linkedTab(R"({"newer":)" + std::to_string(round) + "}");  // current from here on
    newer->serve([&newerGot](const pageCall& c) {
      newerGot.add(c.id);
      return okReply(c.id, std::to_string(c.id));
    });
    auto after = startCalls(calls);
    for (auto& call : racing) {
      const std::string got = call.get();
      if (got.starts_with("error:")) {
        EXPECT_EQ(got, "error: another tab took over the link");
      }
    }
    for (auto& call : after) EXPECT_NE(call.get().substr(0, 6), "error:");
    older->servingEnded();  // the older tab has read every frame sent to it

    std::vector<std::int64_t> seen = olderGot.all();
    const auto later = newerGot.all();
    seen.insert(seen.end(), later.begin(), later.end());
    EXPECT_EQ(seen, run(before + 1, lastNumber())) << olderGot.all().size() << " went to the older tab";
  }
}

TEST_F(callNumbersTest, heldCallsGoOutTogetherAheadOfLaterOnes) {
  received got;
  auto tab = recordingTab(got, R"({"held":1})");
  std::vector<std::future<std::string>> answers;
  {
    callBatch batch;
    for (int i = 0; i < 5; ++i) answers.push_back(callInto(batch, "held"));
    // A call from another thread waits for the held calls' turn to end.
    answers.push_back(std::async(std::launch::async, [this] { return outcome(callPage(h, "later", "{}")); }));
    while (lastNumber() < 5) std::this_thread::yield();
    batch.send();
  }
  for (auto& a : answers) EXPECT_NE(a.get().substr(0, 6), "error:");
  EXPECT_EQ(got.all(), run(1, 6));
}

TEST_F(callNumbersTest, aBatchSendsWhatItHoldsWhenItEnds) {
  received got;
  auto tab = recordingTab(got, R"({"ends":1})");
  std::vector<std::future<std::string>> answers;
  {
    callBatch batch;
    for (int i = 0; i < 3; ++i) answers.push_back(callInto(batch, "ends"));
  }
  for (auto& a : answers) EXPECT_NE(a.get().substr(0, 6), "error:");
  EXPECT_EQ(got.all(), run(1, 3));
}

TEST_F(callNumbersTest, heldCallsThatFillTheSocketAreFinishedWithoutTheirThreadWaiting) {
  auto tab = linkedTab(R"({"reads":"later"})");  // reads nothing until the calls are made
  constexpr int calls = 400;
  const std::string args = R"({"fill":")" + std::string(60 << 10, 'x') + R"("})";  // 24 MiB in all
  std::promise<void> made;
  std::thread holder([&] {
    callBatch batch;
    for (int i = 0; i < calls; ++i)
      EXPECT_TRUE(callPageNow(
          h, "fill", args, [](const std::expected<reply, error>&, answerBatch*) {}, batch));
    batch.send();  // far more than the socket takes: the rest goes on without this thread
    made.set_value();
  });
  EXPECT_EQ(made.get_future().wait_for(10s), std::future_status::ready) << "the holding thread waited for the tab";
  received got;
  tab->serve([&got](const pageCall& c) {
    got.add(c.id);
    return okReply(c.id, "0");
  });
  holder.join();
  for (auto until = std::chrono::steady_clock::now() + 10s;
       got.all().size() < calls && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(got.all(), run(1, calls));
}

}  // namespace
}  // namespace qmcp::link
