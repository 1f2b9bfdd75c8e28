// error.hpp: the one error type. Its text is exactly what the user reads; it is
// written once where the fault is known and passed on unchanged by every caller.
#pragma once

#include <string>

namespace qmcp {

struct error {
  std::string text;
};

}  // namespace qmcp
