#include "app/help.hpp"

#include <gtest/gtest.h>

namespace qmcp::app {
namespace {

TEST(helpText, isElevenLinesWithPathPlainAndQuoted) {
  const std::string want =
      "quillomere-mcp 0.3.0: lets an AI assistant (Claude Desktop, Claude Code, Cursor, VS Code\xE2\x80\xA6)\n"
      "edit photos in a Quillomere tab. The assistant starts it; add it to the assistant's MCP servers:\n"
      "  claude mcp add quillomere -- C:\\Tools\\q \"mcp\".exe\n"
      "  or, in a JSON settings file: \"quillomere\": { \"command\": \"C:\\\\Tools\\\\q \\\"mcp\\\".exe\" }\n"
      "Options:\n"
      "  --url <address>   the editor (default https://quillomere.app/)\n"
      "  --port <n>        first port of the local link (default 47291)\n"
      "  --root <folder>   a folder the assistant may open and save files in (repeatable; default your home)\n"
      "  --no-open         print the editor link instead of opening the browser\n"
      "  --version         print the version\n"
      "Guide: https://quillomere.app/help/ai-assistant\n";
  EXPECT_EQ(helpText("0.3.0", "C:\\Tools\\q \"mcp\".exe"), want);
}

TEST(helpText, namesAPlaceholderWhenThePathIsUnknown) {
  auto text = helpText("1.0", std::nullopt);
  EXPECT_NE(text.find("  claude mcp add quillomere -- <path of this program>\n"), std::string::npos);
  EXPECT_NE(text.find("{ \"command\": \"<path of this program>\" }"), std::string::npos);
}

}  // namespace
}  // namespace qmcp::app
