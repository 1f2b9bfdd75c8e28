// tests/unit/tools/tabFixture.hpp: a listening hub, tool settings with one allowed folder and a
// linked fake tab that answers every call with a reply the test chose, recording the
// calls it got.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "json/coerce.hpp"
#include "json/result.hpp"
#include "json/write.hpp"
#include "tools/settings.hpp"
#include "unit/link/linkFixture.hpp"
#include "unit/platform/scratchFolder.hpp"

namespace qmcp::tools {

class tabFixture : public link::linkFixture {
 protected:
  void SetUp() override {
    linkFixture::SetUp();
    root = dir.folder("root");
    s.roots = {root};
    s.log = h.log;
  }

  // Links a tab that answers each call with `result` ({"ok":true,"result":...}) or,
  // when `failWith` is given, with that error.
  void linkAnswering(std::string result, std::string failWith = "") {
    tab = linkedTab(R"({"app":"test"})");
    tab->serve([this, result = std::move(result), failWith = std::move(failWith)](const test::pageCall& c) {
      {
        std::lock_guard hold(callsMu);
        recorded.push_back(c);
      }
      if (beforeAnswer) beforeAnswer();
      return failWith.empty() ? test::okReply(c.id, result) : test::failReply(c.id, failWith);
    });
  }

  // The calls the tab got so far.
  std::vector<test::pageCall> received() {
    std::lock_guard hold(callsMu);
    return recorded;
  }

  settings s;
  test::scratchFolder dir;
  std::function<void()> beforeAnswer;  // run by the tab before each answer: the tab's work
  std::string root;
  std::unique_ptr<test::fakeTab> tab;

 private:
  std::mutex callsMu;
  std::vector<test::pageCall> recorded;
};

// The one text of a result, also when it is shown from a value left where it lies.
inline std::string onlyText(const json::toolResult& r) {
  EXPECT_EQ(r.content.size(), 1u);
  if (r.content.empty()) return "<no text>";
  const auto& c = r.content[0];
  if (c.text) return *c.text;
  if (c.shown.starts_with('"')) return json::stringValue(c.shown).value_or("<not a string>");
  if (!c.shown.empty()) return json::indent(c.shown, " ").value_or("<not JSON>");
  return "<no text>";
}

}  // namespace qmcp::tools
