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

void fillListed(bridge& b) {
  for (const auto& definition : b.spec.tools) {
    const json::padded text(definition);  // the reader needs its spare bytes
    std::string name;
    if (json::valid(text.view())) {
      if (auto decoded = json::stringValue(json::member(text.view(), "name"))) name = std::move(*decoded);
    }
    b.listed.insert(std::move(name));
  }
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

toolFunc relayTo(bridge& b, std::string_view command) {
  return [&b, command = std::string(command)](json::raw args) {
    return relayedResult(link::callPage(b, command, relayedArgs(args)));
  };
}

std::unordered_map<std::string, toolFunc> toolTable(bridge& b) {
  std::unordered_map<std::string, toolFunc> table;
  table.emplace("open_editor", [&b](json::raw args) { return tools::openEditor(b, args); });
  table.emplace("status", [&b](json::raw args) { return tools::status(b, args); });
  table.emplace("open_document", [&b](json::raw args) { return tools::openDocument(b, args); });
  table.emplace("replace_smart_object", [&b](json::raw args) { return tools::replaceSmartObject(b, args); });
  table.emplace("get_preview", [&b](json::raw args) { return tools::getPreview(b, args); });
  table.emplace("export", [&b](json::raw args) { return tools::exportDocument(b, args); });
  table.emplace("guide", [&b](json::raw args) { return guide(b, args); });
  for (const auto& entry : pageCommands) table.insert_or_assign(std::string(entry.tool), relayTo(b, entry.command));
  return table;
}

}  // namespace qmcp::catalogue
