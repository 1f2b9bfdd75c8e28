// catalogue/spec.cpp: decoding the catalogue. Tool definitions are kept as their
// own compact JSON text, in order, so tools/list sends them as written.
#include "catalogue/spec.hpp"

#include <simdjson.h>

#include "json/raw.hpp"
#include "json/write.hpp"

namespace qmcp::catalogue {

extern const char specText[];
extern const std::size_t specSize;

std::string_view builtinSpec() { return {specText, specSize}; }

namespace {

using simdjson::ondemand::value;

std::unexpected<error> decodeError(simdjson::error_code code) {
  return std::unexpected(error{simdjson::error_message(code)});
}

[[nodiscard]] simdjson::error_code readText(value v, std::string& out) {
  std::string_view text;
  auto code = v.get_string().get(text);
  if (!code) out.assign(text);
  return code;
}

[[nodiscard]] simdjson::error_code readTools(value v, std::vector<std::string>& out) {
  simdjson::ondemand::array tools;
  if (auto code = v.get_array().get(tools)) return code;
  for (auto element : tools) {
    simdjson::ondemand::object tool;
    if (auto code = element.get_object().get(tool)) return code;
    std::string_view text;
    if (auto code = tool.raw_json().get(text)) return code;
    std::string compact;
    json::appendCompact(compact, text);
    out.push_back(std::move(compact));
  }
  return simdjson::SUCCESS;
}

[[nodiscard]] simdjson::error_code readWorkflows(value v, std::vector<workflowFile>& out) {
  simdjson::ondemand::array files;
  if (auto code = v.get_array().get(files)) return code;
  for (auto element : files) {
    simdjson::ondemand::object entry;
    if (auto code = element.get_object().get(entry)) return code;
    workflowFile file;
    for (auto item : entry) {
      simdjson::ondemand::field field;
      if (auto code = std::move(item).get(field)) return code;
      std::string_view key;
      if (auto code = field.unescaped_key().get(key)) return code;
      if (key == "file") {
        if (auto code = readText(field.value(), file.file)) return code;
      } else if (key == "text") {
        if (auto code = readText(field.value(), file.text)) return code;
      }
    }
    out.push_back(std::move(file));
  }
  return simdjson::SUCCESS;
}

}  // namespace

std::expected<spec, error> loadSpec(std::string_view text) {
  json::padded buffer(text);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto code = parser.iterate(buffer.view().data(), buffer.size(), buffer.size() + json::padding).get(doc))
    return decodeError(code);
  simdjson::ondemand::object root;
  if (auto code = doc.get_object().get(root)) return decodeError(code);

  spec s;
  for (auto item : root) {
    simdjson::ondemand::field field;
    if (auto code = std::move(item).get(field)) return decodeError(code);
    std::string_view key;
    if (auto code = field.unescaped_key().get(key)) return decodeError(code);
    simdjson::error_code code = simdjson::SUCCESS;
    if (key == "version") code = readText(field.value(), s.version);
    else if (key == "instructions") code = readText(field.value(), s.instructions);
    else if (key == "tools") code = readTools(field.value(), s.tools);
    else if (key == "workflows") code = readWorkflows(field.value(), s.workflows);
    if (code) return decodeError(code);
  }
  return s;
}

}  // namespace qmcp::catalogue
