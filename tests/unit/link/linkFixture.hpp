// unit/link/linkFixture.hpp: a hub listening on a system-chosen loopback port with
// shortened limits, a log that tests can await, and helpers for linked fake tabs.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include "app/logger.hpp"
#include "link/hub.hpp"
#include "link/listener.hpp"
#include "link/pageCalls.hpp"
#include "support/fakeTab.hpp"

namespace qmcp::link {

// Captures log lines without the "[quillomere-mcp] " prefix and the line feed.
class logRecord {
 public:
  app::logger sink() {
    return app::logger([this](std::string_view line) {
      line.remove_prefix(std::min(line.size(), std::string_view("[quillomere-mcp] ").size()));
      if (line.ends_with('\n')) line.remove_suffix(1);
      {
        std::lock_guard hold(mu);
        lines.emplace_back(line);
      }
      added.notify_all();
    });
  }
  // Waits until `line` has been logged `count` times; false after 10 s.
  bool await(std::string_view line, int count = 1) {
    std::unique_lock hold(mu);
    return added.wait_for(hold, std::chrono::seconds(10), [&] { return std::ranges::count(lines, line) >= count; });
  }
  // Waits until `enough` holds of the lines logged so far; false after 10 s.
  template <class Enough>
  bool awaitLines(Enough enough) {
    std::unique_lock hold(mu);
    return added.wait_for(hold, std::chrono::seconds(10), [&] { return enough(std::as_const(lines)); });
  }
  std::vector<std::string> all() {
    std::lock_guard hold(mu);
    return lines;
  }
  // Lines that start with `prefix`.
  std::vector<std::string> starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& l : all())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

 private:
  std::mutex mu;
  std::condition_variable added;
  std::vector<std::string> lines;
};

class linkFixture : public ::testing::Test {
 protected:
  static constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

  void SetUp() override {
    h.log = [this](std::string_view message) { logger(message); };
    h.editor = boost::urls::url(*boost::urls::parse_uri("https://quillomere.app/"));
    h.origins = allowedOrigins(h.editor);
    h.token = std::string(token);
    h.firstPort = 0;
    h.limits.head = std::chrono::seconds(10);
    h.limits.call = std::chrono::seconds(10);
    h.limits.refusalsLogged = 1000;  // tests that check each refusal's line
    limitsHook(h.limits);
    ASSERT_TRUE(listen(h).has_value());
  }

  void TearDown() override {
    closeAndWait(h);
    for (auto& line : log.all()) EXPECT_EQ(line.find(token), std::string::npos) << "the token was logged";
  }

  // Lets a suite shorten limits before listening.
  virtual void limitsHook(linkLimits&) {}

  std::uint16_t port() const { return static_cast<std::uint16_t>(h.port); }

  // A tab that linked and said hello, once the program has taken it as current.
  std::unique_ptr<test::fakeTab> linkedTab(std::string_view info = R"({"tab":1})") {
    auto tab = std::make_unique<test::fakeTab>(port());
    EXPECT_TRUE(tab->link(token));
    tab->hello(info);
    EXPECT_TRUE(log.await("tab connected " + std::string(info), countHello(info)));
    return tab;
  }

  // Starts a page call on a thread of its own.
  std::future<std::expected<reply, error>> callAsync(std::string command, std::string args = "{}") {
    return std::async(std::launch::async, [this, command = std::move(command), args = std::move(args)] {
      return callPage(h, command, args);
    });
  }

  logRecord log;
  app::logger logger = log.sink();
  hub h;

 private:
  int countHello(std::string_view info) { return ++helloCount[std::string(info)]; }
  std::map<std::string, int> helloCount;
};

// The result text of a successful call, or the error text.
inline std::string outcome(const std::expected<reply, error>& r) {
  return r ? std::string(r->result) : "error: " + r.error().text;
}

}  // namespace qmcp::link
