// tools/editor.cpp: the open_editor and status tools.
#include "tools/editor.hpp"

#include "json/coerce.hpp"
#include "json/raw.hpp"
#include "json/read.hpp"
#include "json/result.hpp"
#include "link/listener.hpp"
#include "link/pageCalls.hpp"
#include "platform/browser.hpp"
#include "platform/memory.hpp"
#include "tools/awaitAnswer.hpp"
#include "tools/localTools.hpp"

namespace qmcp::tools {

std::string codeLine(std::int64_t port, std::string_view token) {
  std::string line = "In a Quillomere tab that is already open, the user can also paste the code ";
  line += std::to_string(port);
  line += '.';
  line += token;
  line += " in File \u203a AI Assistant (MCP)\u2026.";
  return line;
}

std::string statusObject(std::string_view info, std::string_view result) {
  std::string out;
  // Room for the padding too, so that the text of a large reply becomes a padded
  // buffer without another copy.
  platform::reserve(out, 64 + info.size() + result.size() + json::padding);
  out = R"({"connected":true,"tab":)";
  out += info;
  std::string_view rest = json::trimSpace(result);
  if (rest.size() > 2 && rest.front() == '{') {
    rest = json::trimSpace(rest.substr(1, rest.size() - 2));
    if (!rest.empty()) {
      out += ',';
      out += rest;
    }
  }
  out += '}';
  return out;
}

toolAnswer openEditor(link::hub& h, const settings& s, json::raw) {
  if (link::currentPage(h)) return json::textString("Already connected to a Quillomere tab.");
  const std::string address = link::editorLink(h);
  const std::string code = codeLine(h.port, h.token);
  if (s.noOpen)
    return json::textString("Ask the user to open this address in the browser and press Allow: " + address + "\n" +
                            code);
  if (auto opened = platform::openBrowser(address); !opened && s.log)
    s.log("could not open the browser: " + opened.error().text);
  return json::textString(
      "Quillomere opened in the browser. Ask the user to press Allow in that tab, then call "
      "status. If no tab opened, give the user this address to open: " +
      address + "\n" + code);
}

namespace {
toolAnswer statusResult(std::string_view info, const std::expected<link::reply, error>& answer) {
  if (!answer) return std::unexpected(answer.error());
  // Laid out only as it is written, from the one buffer the status is made in.
  auto whole = std::make_shared<const json::padded>(json::padded::taking(statusObject(info, answer->result)));
  if (!json::valid(whole->view())) return json::textResult(whole->view());
  return json::textResult(whole->view(), whole);
}
}  // namespace

void startStatus(link::hub& h, json::raw, answerFunc answer, link::callBatch& calls) {
  auto tab = link::currentPage(h);
  if (!tab) return answer(json::textValue(R"({"connected":false,"hint":"call open_editor"})"), nullptr);
  auto then = [answer = std::move(answer), info = link::tabInfo(*tab)](const std::expected<link::reply, error>& got,
                                                                       link::answerBatch* held) {
    answer(statusResult(info, got), held);
  };
  link::startCall(h, "status", "", std::move(then), calls);
}

toolAnswer status(link::hub& h, json::raw args) {
  return awaitAnswerOf(
      [&](answerFunc answer, link::callBatch& calls) { startStatus(h, args, std::move(answer), calls); });
}

}  // namespace qmcp::tools
