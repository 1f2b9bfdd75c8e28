// rpc/requests.cpp: lines to requests, requests to methods, answers to lines.
#include "rpc/requests.hpp"

#include <memory>

#include "catalogue/guides.hpp"
#include "catalogue/toolTable.hpp"
#include "json/coerce.hpp"
#include "json/read.hpp"
#include "json/result.hpp"
#include "json/write.hpp"
#include "link/pageCalls.hpp"
#include "platform/console.hpp"
#include "rpc/workers.hpp"

namespace qmcp::rpc {

namespace {

constexpr int parseError = -32700;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;

// What a request thread owns: its id and params copied out of the line.
struct request {
  json::padded id;
  std::string method;
  json::padded params;
};

// {"jsonrpc":"2.0","id":<id>,"result": to be followed by the result and "}".
std::string resultHead(json::raw id) {
  std::string head = R"({"jsonrpc":"2.0","id":)";
  json::appendCompact(head, id);
  head += R"(,"result":)";
  return head;
}

void writeLine(bridge& b, std::string line) {
  line += '\n';
  std::lock_guard hold(b.outMu);
  platform::writeAll(b.out, line);  // an assistant that stopped reading is no reason to stop
}

std::string initializeResult(const bridge& b, json::raw requested) {
  std::string_view version = protocolVersions[0];
  if (auto asked = json::stringValue(requested)) {
    for (auto known : protocolVersions)
      if (*asked == known) version = known;
  }
  std::string out;
  json::object o(out);
  o.str("protocolVersion", version);
  o.open("capabilities") += R"({"tools":{},"prompts":{}})";
  std::string& info = o.open("serverInfo");
  json::object(info).str("name", "quillomere").str("version", b.spec.version).close();
  o.str("instructions", b.spec.instructions);
  o.close();
  return out;
}

std::string toolsList(const bridge& b) {
  std::string out = R"({"tools":[)";
  for (std::size_t i = 0; i < b.spec.tools.size(); ++i) {
    if (i) out += ',';
    out += b.spec.tools[i];
  }
  out += "]}";
  return out;
}

// Completes the response line begun with `head` by the tool's result or error and
// writes it. A result may hold a whole document: it is written straight into the line.
void sendToolAnswer(bridge& b, std::string head, const std::expected<json::toolResult, error>& answer) {
  json::appendJson(head, answer ? *answer : json::errorResult(answer.error()));
  head += '}';
  writeLine(b, std::move(head));
}

// A relayed call whose arguments are small goes out from the reading thread when that
// needs no waiting, and whichever thread gets the tab's answer writes the response:
// no thread is handed the request or waits for its answer. False when it must go the
// general way, on a thread of its own.
bool relayNow(bridge& b, json::raw id, json::raw params) {
  constexpr std::size_t smallArguments = 64 << 10;
  if (params.size() > smallArguments) return false;
  auto fields = json::members(params);
  if (!fields) return false;
  auto tool = json::stringValue(json::member(*fields, "name"));
  if (!tool || !b.listed.contains(*tool)) return false;
  const std::string_view command = catalogue::pageCommandFor(*tool);
  if (command.empty()) return false;

  const json::raw arguments = json::member(*fields, "arguments");
  const std::string args = catalogue::relayedArgs(json::truthy(arguments) ? arguments : json::raw("{}"));
  return link::callPageNow(b, command, args, [&b, head = resultHead(id)](const auto& answer) mutable {
    sendToolAnswer(b, std::move(head), catalogue::relayedResult(answer));
  });
}

void callTool(bridge& b, json::raw id, json::raw name, json::raw arguments) {
  static const json::padded noArguments("{}");
  auto tool = json::stringValue(name);
  auto handler = tool ? b.tools.find(*tool) : b.tools.end();
  if (handler == b.tools.end() || !b.listed.contains(*tool))
    return sendError(b, id, invalidParams, "Unknown tool " + json::jsString(name));

  sendToolAnswer(b, resultHead(id), handler->second(json::truthy(arguments) ? arguments : noArguments.view()));
}

}  // namespace

void handleLine(bridge& b, std::string_view line) {
  if (!json::valid(line)) return sendError(b, "null", parseError, "Parse error");
  auto fields = json::members(line);
  if (!fields) return;  // valid JSON but no object: nothing to answer
  json::raw id = json::member(*fields, "id");
  if (id.empty() || id == "null") return;  // a notification

  const std::string method = json::jsString(json::member(*fields, "method"));
  // Only a tool call can wait (on the tab, a file, the network); every other method
  // reads what the program holds and answers here at once, since handing it to
  // another thread would cost more than the answer itself.
  if (method != "tools/call") return handle(b, id, method, json::member(*fields, "params"));
  if (relayNow(b, id, json::member(*fields, "params"))) return;

  auto req = std::make_shared<request>();
  req->id.assign(id);
  req->method = method;
  req->params.assign(json::member(*fields, "params"));
  startTask([&b, req] { handle(b, req->id, req->method, req->params); });
}

void handle(bridge& b, json::raw id, std::string_view method, json::raw params) {
  std::vector<json::field> fields;
  if (auto all = json::members(params)) fields = std::move(*all);

  if (method == "ping") return sendResult(b, id, "{}");
  if (method == "initialize")
    return sendResult(b, id, initializeResult(b, json::member(fields, "protocolVersion")));
  if (method == "tools/list") return sendResult(b, id, toolsList(b));
  if (method == "tools/call")
    return callTool(b, id, json::member(fields, "name"), json::member(fields, "arguments"));
  if (method == "prompts/list") return sendResult(b, id, catalogue::promptList(b));
  if (method == "prompts/get") {
    auto got = catalogue::prompt(b, json::member(fields, "name"), json::member(fields, "arguments"));
    if (!got) return sendError(b, id, got.error().code, got.error().message);
    return sendResult(b, id, *got);
  }
  sendError(b, id, methodNotFound, "Method not found: " + std::string(method));
}

void sendResult(bridge& b, json::raw id, std::string_view result) {
  std::string line = resultHead(id);
  line += result;
  line += '}';
  writeLine(b, std::move(line));
}

void sendError(bridge& b, json::raw id, int code, std::string_view message) {
  std::string line;
  json::object o(line);
  o.str("jsonrpc", "2.0").raw("id", id);
  json::object(o.open("error")).integer("code", code).str("message", message).close();
  o.close();
  writeLine(b, std::move(line));
}

}  // namespace qmcp::rpc
