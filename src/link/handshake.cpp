// link/handshake.cpp: the acceptance tests of a link request and the 101 answer.
#include "link/handshake.hpp"

#include <algorithm>

#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>

#include "json/base64.hpp"
#include "platform/crypto.hpp"
#include "text/escape.hpp"

namespace qmcp::link {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view websocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool originAllowed(std::span<const std::string> origins, std::string_view origin) {
  return std::ranges::any_of(origins, [&](const std::string& o) { return o == origin; });
}

// Equal lengths, then every byte compared without stopping at the first difference,
// so the time taken does not tell how much of a guess was right.
bool sameToken(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  volatile unsigned char differ = 0;  // volatile: the loop must not end early
  for (std::size_t i = 0; i < token.size(); ++i) differ = static_cast<unsigned char>(differ | (given[i] ^ token[i]));
  return differ == 0;
}

std::string_view header(const requestHead& request, std::string_view name) {
  auto it = request.find(name);  // the first of repeated headers
  if (it == request.end()) return {};
  auto v = it->value();
  return {v.data(), v.size()};
}

}  // namespace

verdict judge(std::span<const std::string> origins, std::string_view token, const requestHead& request) {
  const auto upgrade = header(request, "Upgrade");
  if (upgrade.empty()) return {};

  std::string path;
  std::string t;
  const auto target = request.target();
  if (auto url = boost::urls::parse_uri_reference({target.data(), target.size()})) {
    path = url->path();
    // Boost.URL 1.81 walks an empty query before a fragment ("?#") as two parameters,
    // reading past the target; an empty query holds no token anyway.
    if (!url->encoded_query().empty()) {
      for (auto param : url->params())
        if (param.key == "t") {
          if (param.has_value) t = param.value;
          break;
        }
    }
  }
  const auto key = header(request, "Sec-WebSocket-Key");
  const auto origin = header(request, "Origin");

  const bool accepted = path == "/link" && originAllowed(origins, origin) && sameToken(t, token) && !key.empty() &&
                        boost::beast::iequals(upgrade, "websocket");
  if (!accepted) {
    std::string line = "refused a link from ";
    if (origin.empty()) line += "(no origin)";
    else text::appendPeerText(line, origin);
    return {.what = verdict::refused, .logLine = std::move(line)};
  }
  return {.what = verdict::accepted, .accept = acceptValue(key)};
}

std::string acceptValue(std::string_view key) {
  std::string text(key);
  text += websocketGuid;
  const auto digest = platform::sha1(text);
  std::string accept(json::encodedSize(digest.size()), '\0');
  (void)json::encodeBase64Into(accept, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return accept;
}

std::string switchingAnswer(std::string_view accept) {
  std::string out =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  out += accept;
  out += "\r\n\r\n";
  return out;
}

}  // namespace qmcp::link
