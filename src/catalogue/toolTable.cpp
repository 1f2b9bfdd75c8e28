// catalogue/toolTable.cpp: the tool table and the relaying handler.
#include "catalogue/toolTable.hpp"

#include "catalogue/guides.hpp"
#include "json/coerce.hpp"
#include "json/raw.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "link/frames.hpp"
#include "link/pageCalls.hpp"
#include "tools/localTools.hpp"

namespace qmcp::catalogue {

namespace {
// Arguments this small are sent by whichever thread starts the call, when their frame
// can go out at once; larger ones are sent in parts from the tab's queue.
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
      .start =
          [&h, command = std::string(command)](json::raw args, toolAnswerFunc answer, link::callBatch& calls) {
            auto then = [answer = std::move(answer)](const std::expected<link::reply, error>& got,
                                                     link::answerBatch* held) { answer(relayedResult(got), held); };
            if (args.size() <= smallArguments)
              return link::startCall(h, command, relayedArgs(args), std::move(then), calls);
            // Large arguments are sent in parts from where they lie, on the tab's queue.
            auto write = [compact = relayedArgs(args)](link::tabConn::turn& turn, std::string_view head) {
              const std::string_view parts[] = {head, compact, "}"};
              return turn.send(link::opcode::text, parts).has_value();
            };
            link::callPageLater(h, command, std::move(write), std::move(then));
          },
  };
}

std::unordered_map<std::string, tool> toolTable(link::hub& h, const tools::settings& s, const table& t) {
  std::unordered_map<std::string, tool> byName;
  auto local = [&byName](std::string name, toolFunc run, startFunc start = {}) {
    byName.emplace(std::move(name), tool{.run = std::move(run), .start = std::move(start)});
  };
  local("open_editor", [&h, &s](json::raw args) { return tools::openEditor(h, s, args); });
  local(
      "status", [&h](json::raw args) { return tools::status(h, args); },
      startFunc([&h](json::raw args, toolAnswerFunc answer, link::callBatch& calls) {
        tools::startStatus(h, args, std::move(answer), calls);
      }));
  local(
      "open_document", [&h, &s](json::raw args) { return tools::openDocument(h, s, args); },
      startFunc([&h, &s](json::raw args, toolAnswerFunc answer, link::callBatch&) {
        tools::startOpenDocument(h, s, args, std::move(answer));
      }));
  local(
      "replace_smart_object", [&h, &s](json::raw args) { return tools::replaceSmartObject(h, s, args); },
      startFunc([&h, &s](json::raw args, toolAnswerFunc answer, link::callBatch&) {
        tools::startReplaceSmartObject(h, s, args, std::move(answer));
      }));
  local(
      "get_preview", [&h](json::raw args) { return tools::getPreview(h, args); },
      startFunc([&h](json::raw args, toolAnswerFunc answer, link::callBatch& calls) {
        tools::startPreview(h, args, std::move(answer), calls);
      }));
  local(
      "export", [&h, &s](json::raw args) { return tools::exportDocument(h, s, args); },
      startFunc([&h, &s](json::raw args, toolAnswerFunc answer, link::callBatch& calls) {
        tools::startExport(h, s, args, std::move(answer), calls);
      }));
  local("guide", [&t](json::raw args) { return guide(t, args); });
  for (const auto& entry : pageCommands) byName.insert_or_assign(std::string(entry.tool), relayTo(h, entry.command));
  return byName;
}

}  // namespace qmcp::catalogue
