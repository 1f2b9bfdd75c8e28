// catalogue/workflow.hpp: one parsed workflow guide.
#pragma once

#include <string>

namespace qmcp::catalogue {

struct workflow {
  std::string name;         // the guide's key (workflowKey)
  std::string title;        // front matter, else the first level-one heading, else the key
  std::string description;  // front matter, or empty
  std::string triggers;     // front matter, comma-separated phrases, or empty
  std::string body;         // the text after the front matter, untouched
};

}  // namespace qmcp::catalogue
