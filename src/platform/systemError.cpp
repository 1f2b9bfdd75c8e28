// platform/systemError.cpp: system error texts.
#include "platform/systemError.hpp"

#include <cctype>
#include <cstring>

namespace qmcp::platform {

std::string reasonText(int err) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string out = text ? text : "unknown error";
  // "No such file" reads as "no such file"; "I/O error" keeps its capitals.
  if (out.size() > 1 && std::isupper(static_cast<unsigned char>(out[0])) &&
      std::islower(static_cast<unsigned char>(out[1])))
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

error systemError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += reasonText(err);
  return error{std::move(text)};
}

}  // namespace qmcp::platform
