// catalogue/spec.hpp: the built-in catalogue (version, instructions, tool
// definitions, workflow guides), decoded once at start.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace qmcp::catalogue {

struct workflowFile {
  std::string file;  // path inside the catalogue, "/" between folders
  std::string text;  // the whole Markdown text
};

struct spec {
  std::string version;
  std::string instructions;
  std::vector<std::string> tools;  // each definition as compact raw JSON, in order
  std::vector<workflowFile> workflows;
};

// The catalogue built into the program.
[[nodiscard]] std::string_view builtinSpec();

// Decodes a catalogue text; the error is the decoder's own text.
[[nodiscard]] std::expected<spec, error> loadSpec(std::string_view text);

}  // namespace qmcp::catalogue
