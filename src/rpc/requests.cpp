// rpc/requests.cpp: lines to requests, requests to methods, answers to lines.
#include "rpc/requests.hpp"

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "catalogue/guides.hpp"
#include "catalogue/toolTable.hpp"
#include "json/coerce.hpp"
#include "json/read.hpp"
#include "json/result.hpp"
#include "json/write.hpp"
#include "platform/lanes.hpp"
#include "platform/workers.hpp"
#include "text/escape.hpp"

namespace qmcp::rpc {

namespace {

constexpr int parseError = -32700;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;
constexpr int internalError = -32603;
constexpr std::string_view outOfMemory = "out of memory";

// An answer this large is written by the output lane's worker (laying it out and
// writing it may take long, and the thread that has it may be the tab's reader), and
// is laid out into standard output in pieces of `answerPiece` instead of being held
// whole. One at a time: each holds standard output's lock while it is written.
constexpr std::size_t largeAnswer = 64 << 10;
constexpr std::size_t answerPiece = 1 << 20;

// {"jsonrpc":"2.0","id":<id>,"result": to be followed by the result and "}", with room
// for `more` bytes after it. `id` is JSON text that is only copied, so it may lie in a
// string of its own as well as in a padded buffer.
std::string resultHead(std::string_view id, std::size_t more = 0) {
  constexpr std::string_view start = R"({"jsonrpc":"2.0","id":)";
  std::string head;
  head.reserve(start.size() + id.size() + 10 + more);
  head = start;
  json::appendCompact(head, id);
  head += R"(,"result":)";
  return head;
}

// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}} and its line feed.
std::string errorLine(json::raw id, int code, std::string_view message) {
  std::string line;
  json::object o(line);
  o.str("jsonrpc", "2.0").raw("id", id);
  json::object(o.open("error")).integer("code", code).str("message", message).close();
  o.close();
  line += '\n';
  return line;
}

std::string initializeResult(const catalogue::table& t, json::raw requested) {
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
  json::object(info).str("name", "quillomere").str("version", t.spec.version).close();
  o.str("instructions", t.spec.instructions);
  o.close();
  return out;
}

std::string toolsList(const catalogue::table& t) {
  std::string out = R"({"tools":[)";
  for (std::size_t i = 0; i < t.spec.tools.size(); ++i) {
    if (i) out += ',';
    out += t.spec.tools[i];
  }
  out += "]}";
  return out;
}

using toolAnswer = std::expected<json::toolResult, error>;

// Hands `write` the result the answer is written as: the tool's own, referred to (a
// conditional expression between it and an error's result would copy it), or its
// error's.
template <class Write>
void withResult(const toolAnswer& answer, Write write) {
  if (answer) return write(*answer);
  write(json::errorResult(answer.error()));
}

// The response line to `id` with the tool's result or error, made in one piece of memory
// sized for it. A result may hold a whole document: it is written straight into the line.
std::string toolAnswerLine(std::string_view id, const toolAnswer& answer) {
  std::string line;
  withResult(answer, [&](const json::toolResult& result) {
    line = resultHead(id, json::jsonSize(result) + 2);
    json::appendJson(line, result);
  });
  line += "}\n";
  return line;
}

// The last resort of one request whose work could not get the memory it needed (a
// document as large as the machine's memory, say): it is answered as failed, logged,
// and the program goes on serving the others. If even that cannot be had, the request
// goes unanswered rather than the program ending.
// `held`: the reading thread's lines, when it is that thread.
void answerOutOfMemory(output& out, output::batch* held, json::raw id, bool toolCall) noexcept {
  try {
    if (out.log) {
      std::string line = "out of memory: request ";
      text::appendPeerText(line, id, 64);
      line += " answered as failed";
      out.log(line);
    }
    std::string line = toolCall ? toolAnswerLine(id, std::unexpected(error{std::string(outOfMemory)}))
                                : errorLine(id, internalError, outOfMemory);
    if (held) return held->add(line);
    out.writeSoon(std::move(line));
  } catch (const std::exception&) {
  }
}

std::size_t answerSize(const toolAnswer& answer);

// Writes the response line to `id`: a small one as writeSoon does, a large result laid
// out straight into standard output, piece by piece, under the output lock.
void writeToolAnswer(output& out, std::string_view id, const toolAnswer& answer) {
  if (answerSize(answer) <= largeAnswer) return out.writeSoon(toolAnswerLine(id, answer));
  withResult(answer, [&](const json::toolResult& result) {
    out.writeInPieces([&](const output::pieceFunc& emit) {
      std::string buffer = resultHead(id, answerPiece + (64 << 10));
      json::writeJson(buffer, result, answerPiece, emit);
      buffer += "}\n";
      emit(buffer);
    });
  });
}

std::size_t answerSize(const toolAnswer& answer) {
  if (!answer) return answer.error().text.size();
  std::size_t size = 0;
  for (const auto& item : answer->content)
    size += (item.text ? item.text->size() : item.shown.size()) + item.data.size() + item.shownData.size();
  return size;
}

// A large answer on its way to the output lane, kept apart from the task so that it
// outlives a lane that cannot start.
struct largeAnswerJob {
  std::string id;
  toolAnswer answer;
};

// Answers a call started on the reading thread, on whichever thread has the answer (the
// tab's reader, a take-over, the time-out watcher): a small answer waits with the others
// of that thread's loop when it has one (`held`), else is written at once when that
// waits for nothing, else queued; a large one waits for the output lane, so that a
// slow assistant never holds up the link, and large answers waiting for it cost no
// thread each.
void answerSoon(output& out, link::answerBatch* held, std::string_view id, toolAnswer answer) {
  if (answerSize(answer) <= largeAnswer) {
    std::string line = toolAnswerLine(id, answer);
    if (held) return held->add(line);
    return out.writeSoon(std::move(line));
  }
  auto job = std::make_shared<largeAnswerJob>(largeAnswerJob{std::string(id), std::move(answer)});
  auto write = [&out, job] { writeToolAnswer(out, job->id, job->answer); };
  // No thread to be had: the answer is written here rather than lost. Only a tab's
  // reply is this large, so this is the tab's reader, which holds no lock and no write
  // turn here: the link only waits while the assistant reads.
  if (!platform::queueTask(platform::lane::output, write)) write();
}

// What a tool call that waits owns: its id and arguments copied out of the line.
struct waitingCall {
  json::padded id;
  json::padded args;
};

void callTool(const catalogue::table& t, readBatch& held, json::raw id, json::raw params) {
  output& out = held.lines.stream();
  static const json::padded noArguments("{}");
  std::vector<json::field> fields;
  if (auto all = json::members(params)) fields = std::move(*all);
  const json::raw name = json::member(fields, "name");
  const catalogue::tool* tool = catalogue::callable(t, name);
  if (!tool) return sendError(held.lines, id, invalidParams, "Unknown tool " + json::jsString(name));

  const json::raw arguments = json::member(fields, "arguments");
  const json::raw args = json::truthy(arguments) ? arguments : noArguments.view();
  if (tool->start) {
    // The id alone is kept (short, it needs no memory of its own): the answer line is
    // made at once in full when the answer comes.
    auto answer = [&out, id = std::string(id)](toolAnswer got, link::answerBatch* on) {
      answerSoon(out, on, id, std::move(got));
    };
    return tool->start(args, std::move(answer), held.calls);
  }
  auto call = std::make_shared<waitingCall>();
  call->id.assign(id);
  call->args.assign(args);
  auto started = platform::startTask([&out, tool, call] {
    try {
      writeToolAnswer(out, call->id.view(), tool->run(call->args));
    } catch (const std::bad_alloc&) {
      answerOutOfMemory(out, nullptr, call->id, true);
    } catch (const std::length_error&) {
      answerOutOfMemory(out, nullptr, call->id, true);
    }
  });
  // Never run here instead: this thread reads the requests, and a call may wait long,
  // or for a write turn this thread's batch holds.
  if (!started) {
    const error failed{std::string(platform::noThreadText) + started.error().text};
    held.lines.add(toolAnswerLine(id, std::unexpected(failed)));
  }
}

}  // namespace

void handleLine(const catalogue::table& t, readBatch& held, std::string_view line) {
  auto fields = json::validMembers(line);
  if (!fields) {
    if (!json::valid(line)) sendError(held.lines, "null", parseError, "Parse error");
    return;  // valid JSON but no object: nothing to answer
  }
  json::raw id = json::member(*fields, "id");
  if (id.empty() || id == "null") return;  // a notification
  std::string method;
  try {
    method = json::jsString(json::member(*fields, "method"));
    handle(t, held, id, method, json::member(*fields, "params"));
  } catch (const std::bad_alloc&) {
    answerOutOfMemory(held.lines.stream(), &held.lines, id, method == "tools/call");
  } catch (const std::length_error&) {
    answerOutOfMemory(held.lines.stream(), &held.lines, id, method == "tools/call");
  }
}

void handle(const catalogue::table& t, readBatch& held, json::raw id, std::string_view method, json::raw params) {
  // Only a tool call can wait (on the tab, a file, the network); every other method
  // reads what the program holds and is answered here at once, since handing it to
  // another thread would cost more than the answer itself.
  if (method == "tools/call") return callTool(t, held, id, params);

  std::vector<json::field> fields;
  if (auto all = json::members(params)) fields = std::move(*all);
  if (method == "ping") return sendResult(held.lines, id, "{}");
  if (method == "initialize")
    return sendResult(held.lines, id, initializeResult(t, json::member(fields, "protocolVersion")));
  if (method == "tools/list") return sendResult(held.lines, id, toolsList(t));
  if (method == "prompts/list") return sendResult(held.lines, id, catalogue::promptList(t));
  if (method == "prompts/get") {
    auto got = catalogue::prompt(t, json::member(fields, "name"), json::member(fields, "arguments"));
    if (!got) return sendError(held.lines, id, got.error().code, got.error().message);
    return sendResult(held.lines, id, *got);
  }
  sendError(held.lines, id, methodNotFound, "Method not found: " + std::string(method));
}

void sendResult(output::batch& lines, json::raw id, std::string_view result) {
  std::string line = resultHead(id, result.size() + 2);
  line += result;
  line += "}\n";
  lines.add(line);
}

void sendError(output::batch& lines, json::raw id, int code, std::string_view message) {
  lines.add(errorLine(id, code, message));
}

}  // namespace qmcp::rpc
