// catalogue/toolTable.cpp: the tool table and the relaying handler.
#include "catalogue/toolTable.hpp"

#include "catalogue/guides.hpp"
#include "json/coerce.hpp"
#include "json/raw.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "link/pageCalls.hpp"
#include "tools/localTools.hpp"

namespace qmcp::catalogue {

namespace {
// Arguments this small are sent by whichever thread starts the call, when their frame
// can go out at once; larger ones go on a thread of their own, which may wait.
constexpr std::size_t smallArguments = 64 << 10;
}  // namespace

void fillListed(table& t) {
  for (const auto& definition : t.spec.tools) {
    const json::padded text(definition);  // the reader needs its spare bytes
    std::string name;
    if (json::valid(text.view())) {
      if (auto decoded = json::stringValue(json::member(text.view(), "name"))) name = std::move(*decoded);
    }
    t.listed.insert(std::move(name));
  }
}

const tool* callable(const table& t, json::raw name) {
  auto text = json::stringValue(name);
  if (!text) return nullptr;
  auto found = t.tools.find(*text);
  if (found == t.tools.end() || !t.listed.contains(*text)) return nullptr;
  return &found->second;
}

std::string relayedArgs(json::raw args) {
  std::string compact;
  json::appendCompact(compact, args);
  return compact;
}

std::expected<json::toolResult, error> relayedResult(const std::expected<link::reply, error>& answer) {
  if (!answer) return std::unexpected(answer.error());
  return json::textResult(answer->result, answer->message);
}

tool relayTo(link::hub& h, std::string_view command) {
  return {
      .run = [&h, command = std::string(command)](
                 json::raw args) { return relayedResult(link::callPage(h, command, relayedArgs(args))); },
      .tryStart =
          [&h, command = std::string(command)](json::raw args, toolAnswerFunc answer, link::callBatch& calls) {
            if (args.size() > smallArguments) return false;
            return link::callPageNow(
                h, command, relayedArgs(args),
                [answer = std::move(answer)](const std::expected<link::reply, error>& got, link::answerBatch* held) {
                  answer(relayedResult(got), held);
                },
                calls);
          },
  };
}

std::unordered_map<std::string, tool> toolTable(link::hub& h, const tools::settings& s, const table& t) {
  std::unordered_map<std::string, tool> byName;
  auto local = [&byName](std::string name, toolFunc run) {
    byName.emplace(std::move(name), tool{.run = std::move(run)});
  };
  local("open_editor", [&h, &s](json::raw args) { return tools::openEditor(h, s, args); });
  local("status", [&h](json::raw args) { return tools::status(h, args); });
  local("open_document", [&h, &s](json::raw args) { return tools::openDocument(h, s, args); });
  local("replace_smart_object", [&h, &s](json::raw args) { return tools::replaceSmartObject(h, s, args); });
  local("get_preview", [&h](json::raw args) { return tools::getPreview(h, args); });
  local("export", [&h, &s](json::raw args) { return tools::exportDocument(h, s, args); });
  local("guide", [&t](json::raw args) { return guide(t, args); });
  for (const auto& entry : pageCommands) byName.insert_or_assign(std::string(entry.tool), relayTo(h, entry.command));
  return byName;
}

}  // namespace qmcp::catalogue
