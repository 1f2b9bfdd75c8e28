// Tests for catalogue/toolTable: the listed names, the table of 29 handlers and the
// relaying handler, against a fake tab on a loopback link with shortened limits.
#include "catalogue/toolTable.hpp"

#include <set>

#include <gtest/gtest.h>

#include "json/coerce.hpp"
#include "json/write.hpp"

#include "catalogue/spec.hpp"
#include "tools/settings.hpp"
#include "unit/link/linkFixture.hpp"

namespace qmcp::catalogue {
namespace {

using namespace std::chrono_literals;

std::string outcome(const std::expected<json::toolResult, error>& r) {
  if (!r) return "error: " + r.error().text;
  if (r->content.size() != 1 || r->isError) return "unexpected result shape";
  const auto& c = r->content[0];
  if (c.shown.starts_with('"')) return json::stringValue(c.shown).value_or("(a string, not JSON)");
  if (!c.shown.empty()) return json::indent(c.shown, " ").value_or("(laid out, not JSON)");
  return c.text.value_or("(no text)");
}

std::expected<json::toolResult, error> call(const tool& t, std::string_view args) {
  const json::padded text(args);
  return t.run(text.view());
}

TEST(fillListed, takesEachDefinitionsStringName) {
  table b;
  b.spec.tools = {
      R"({"name":"a","description":"x","inputSchema":{}})",
      R"({"Name":"b"})",             // member names match in any case
      R"({"NAME":"c","name":"d"})",  // the exact name wins
      R"({"name":"e","name":"f"})",  // of a repeated member the last counts
      R"({"name":5})",               // not a string: the empty name
      R"({"description":"no name"})",
      R"([{"name":"g"}])",
      "not json",
  };
  fillListed(b);
  EXPECT_EQ(b.listed, (std::set<std::string, std::less<>>{"", "a", "b", "d", "f"}));
}

TEST(toolTable, hasAHandlerForEveryToolTheCatalogueLists) {
  link::hub h;
  tools::settings s;
  table t;
  auto loaded = loadSpec(builtinSpec());
  ASSERT_TRUE(loaded) << loaded.error().text;
  t.spec = std::move(*loaded);
  fillListed(t);
  t.tools = toolTable(h, s, t);
  EXPECT_EQ(t.tools.size(), 29u);
  std::set<std::string, std::less<>> names;
  for (const auto& [name, entry] : t.tools) {
    names.insert(name);
    EXPECT_TRUE(entry.run) << name;
    // Every tool that waits for the tab starts without a thread of its own.
    const bool waitsForTab = !pageCommandFor(name).empty() || (name != "open_editor" && name != "guide");
    EXPECT_EQ(static_cast<bool>(entry.start), waitsForTab) << name;
  }
  EXPECT_EQ(names, t.listed);
}

TEST(callable, needsAStringNameWithAHandlerThatTheCatalogueLists) {
  table t;
  t.tools.emplace("a", tool{});
  t.tools.emplace("unlisted", tool{});
  t.listed = {"a", "noHandler"};
  struct row {
    std::string_view name;
    bool found;
  };
  const row rows[] = {{R"("a")", true},    {R"("unlisted")", false}, {R"("noHandler")", false},
                      {R"(["a"])", false}, {R"("a")", true},         {"", false}};
  for (auto [name, found] : rows) {
    SCOPED_TRACE(name);
    const json::padded text(name);
    EXPECT_EQ(callable(t, text.view()) != nullptr, found);
  }
}

TEST(pageCommands, areTheToolNamesInLowerCamelCase) {
  std::set<std::string_view> tools;
  for (const auto& [tool, command] : pageCommands) {
    SCOPED_TRACE(tool);
    tools.insert(tool);
    if (tool == "analyze_image") {
      EXPECT_EQ(command, "analyze");
      continue;
    }
    std::string camel;
    for (std::size_t i = 0; i < tool.size(); ++i)
      camel += tool[i] == '_' ? static_cast<char>(std::toupper(static_cast<unsigned char>(tool[++i]))) : tool[i];
    EXPECT_EQ(command, camel);
  }
  EXPECT_EQ(tools.size(), 22u);
  for (auto local :
       {"open_editor", "status", "open_document", "replace_smart_object", "get_preview", "export", "guide"})
    EXPECT_FALSE(tools.contains(local)) << local;
}

TEST(toolTable, relaysOrAnswersWithoutATab) {
  link::hub h;
  tools::settings s;
  catalogue::table t;
  const auto table = toolTable(h, s, t);
  const std::string notConnected =
      "error: Quillomere is not connected. Call open_editor, then allow the link in the tab that opens.";
  for (const auto& entry : pageCommands)
    EXPECT_EQ(outcome(call(table.at(std::string(entry.tool)), "{}")), notConnected) << entry.tool;
  EXPECT_EQ(outcome(call(relayTo(h, "analyze"), "{}")), notConnected);
  EXPECT_EQ(outcome(call(table.at("guide"), "{}")), "No workflows installed next to this server.");
}

// A linked tab that answers every call through `answer`, and records what it got.
class relay : public link::linkFixture {
 protected:
  void serveWith(std::function<std::string(const test::pageCall&)> answer) {
    tab = linkedTab();
    tab->serve([this, answer](const test::pageCall& c) {
      {
        std::lock_guard hold(mu);
        calls.push_back(c);
      }
      return answer(c);
    });
  }
  std::vector<test::pageCall> received() {
    std::lock_guard hold(mu);
    return calls;
  }

  tools::settings s;
  catalogue::table t;
  std::unique_ptr<test::fakeTab> tab;
  std::mutex mu;
  std::vector<test::pageCall> calls;
};

TEST_F(relay, sendsEachToolAsItsEditorCommand) {
  serveWith([](const test::pageCall& c) { return test::okReply(c.id, "\"" + c.tool + "\""); });
  const auto table = toolTable(h, s, t);
  for (const auto& [tool, command] : pageCommands)
    EXPECT_EQ(outcome(call(table.at(std::string(tool)), "{}")), command) << tool;
  ASSERT_EQ(received().size(), pageCommands.size());
  for (const auto& c : received()) EXPECT_EQ(c.args, "{}") << c.tool;
}

TEST_F(relay, passesArgumentsOnCompactedAndUnchecked) {
  serveWith([](const test::pageCall& c) { return test::okReply(c.id, "\"done\""); });
  const auto table = toolTable(h, s, t);
  struct row {
    std::string_view tool, args, sent;
  };
  const row rows[] = {
      {"undo", "{}", "{}"},
      {"set_layer", R"({ "opacity" : 500 })", R"({"opacity":500})"},  // no layer, out of range
      {"set_layer", "{\n  \"layer\": [1, {\"a\" : null}],\t\"x\": 1.0e2 }", R"({"layer":[1,{"a":null}],"x":1.0e2})"},
      {"set_text", R"({"layer":"T","text":"a \"b\"\n\u00e9 c"})", R"({"layer":"T","text":"a \"b\"\n\u00e9 c"})"},
      {"brush", R"(["not", "an object"])", R"(["not","an object"])"},
  };
  for (const auto& [tool, args, sent] : rows) {
    SCOPED_TRACE(args);
    EXPECT_EQ(outcome(call(table.at(std::string(tool)), args)), "done");
  }
  const auto got = received();
  ASSERT_EQ(got.size(), std::size(rows));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].args, rows[i].sent) << rows[i].args;
}

TEST_F(relay, givesTheTabsAnswerAsText) {
  const std::map<std::string, std::string> replies = {
      {"listLayers", R"({"a":[1,2],"b":{}})"},
      {"undo", R"("Undone 1 step: \"Brush\"")"},
      {"redo", "42"},
  };
  serveWith([&](const test::pageCall& c) {
    if (c.tool == "setText") return test::failReply(c.id, R"("no text layer named T")");
    return test::okReply(c.id, replies.at(c.tool));
  });
  const auto table = toolTable(h, s, t);
  EXPECT_EQ(outcome(call(table.at("list_layers"), "{}")), "{\n \"a\": [\n  1,\n  2\n ],\n \"b\": {}\n}");
  EXPECT_EQ(outcome(call(table.at("undo"), "{}")), "Undone 1 step: \"Brush\"");
  EXPECT_EQ(outcome(call(table.at("redo"), "{}")), "42");
  EXPECT_EQ(outcome(call(table.at("set_text"), R"({"layer":"T","text":"x"})")), "error: no text layer named T");
}

TEST_F(relay, startsSmallCallsInTheCallersBatchAndQueuesLargeOnes) {
  serveWith([](const test::pageCall& c) { return test::okReply(c.id, std::to_string(c.args.size())); });
  const auto table = toolTable(h, s, t);
  const tool& layers = table.at("list_layers");

  std::promise<std::string> small, large;
  const json::padded smallArgs(R"({"depth": 2})");
  link::callBatch batch;
  layers.start(
      smallArgs.view(),
      [&small](std::expected<json::toolResult, error> r, link::answerBatch*) { small.set_value(outcome(r)); }, batch);
  EXPECT_EQ(received().size(), 0u) << "it waits in the batch until the batch is sent";
  batch.send();
  EXPECT_EQ(small.get_future().get(), "11");  // the compacted arguments' size

  const json::padded largeArgs(R"({"x":")" + std::string(64 << 10, 'a') + R"("})");
  layers.start(
      largeArgs.view(),
      [&large](std::expected<json::toolResult, error> r, link::answerBatch*) { large.set_value(outcome(r)); }, batch);
  EXPECT_EQ(large.get_future().get(), std::to_string((64 << 10) + 8));
  EXPECT_EQ(received().size(), 2u);
}

class relayTimeout : public link::linkFixture {
 protected:
  void limitsHook(link::linkLimits& limits) override { limits.call = 200ms; }
  tools::settings s;
  catalogue::table t;
};

TEST_F(relayTimeout, namesTheEditorCommandWhenTheTabIsSilent) {
  auto tab = linkedTab();
  tab->serve([](const test::pageCall&) { return std::string(); });  // never answers
  const auto table = toolTable(h, s, t);
  EXPECT_EQ(outcome(call(table.at("analyze_image"), "{}")), "error: analyze timed out");
}

}  // namespace
}  // namespace qmcp::catalogue
