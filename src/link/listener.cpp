// link/listener.cpp: origins, the token, the link address, and opening and closing
// the loopback endpoint.
#include "link/listener.hpp"

#include <algorithm>

#include <boost/url/url.hpp>

#include "link/pageCalls.hpp"
#include "link/server.hpp"
#include "link/site.hpp"
#include "link/tabConn.hpp"
#include "link/watcher.hpp"
#include "platform/crypto.hpp"
#include "platform/threadSafety.hpp"
#include "text/ascii.hpp"

namespace qmcp::link {

std::string originOf(boost::urls::url_view u) {
  // The host field as written, split at the last colon when digits (or nothing) follow.
  std::string_view field(u.encoded_host_and_port().data(), u.encoded_host_and_port().size());
  std::string_view host = field;
  std::string_view port;
  if (auto colon = field.rfind(':'); colon != std::string_view::npos) {
    auto after = field.substr(colon + 1);
    if (after.find_first_not_of("0123456789") == std::string_view::npos) {
      host = field.substr(0, colon);
      port = after;
    }
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  const std::string scheme = text::lowerAscii(u.scheme());  // URL parsing keeps the letter case given
  std::string out = scheme + "://";
  const bool ipv6 = host.find(':') != std::string_view::npos;
  if (ipv6) out += '[';
  out += text::lowerAscii(host);
  if (ipv6) out += ']';
  const bool usualPort = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!port.empty() && !usualPort) {
    out += ':';
    out += port;
  }
  return out;
}

std::vector<std::string> allowedOrigins(boost::urls::url_view editor) {
  std::vector<std::string> origins;
  for (std::string candidate : {originOf(editor), std::string(publicOrigin), std::string(publicWwwOrigin)})
    if (std::ranges::find(origins, candidate) == origins.end()) origins.push_back(std::move(candidate));
  return origins;
}

std::expected<std::string, error> makeToken() {
  unsigned char bytes[16];
  if (auto drawn = platform::randomBytes(bytes); !drawn) return std::unexpected(drawn.error());
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

std::string editorLink(const hub& h) {
  boost::urls::url link = h.editor;
  link.set_encoded_fragment("mcp=" + std::to_string(h.port) + "." + h.token);
  return std::string(link.buffer());
}

std::expected<void, error> listen(hub& h) {
  const std::int64_t last = h.firstPort == 0 ? 0 : h.firstPort + 20;
  error failure;
  for (std::int64_t port = h.firstPort; port <= last; ++port) {
    auto opened = server::open(port);
    if (!opened) {
      failure = opened.error();
      continue;
    }
    if (auto watching = startWatcher(h); !watching) return watching;
    h.port = (*opened)->port();
    h.srv = *opened;
    return h.srv->start(h);
  }
  return std::unexpected(failure);
}

void close(hub& h) {
  if (h.srv) h.srv->stop();
  std::shared_ptr<tabConn> tab;
  {
    platform::lockGuard hold(h.mu);
    tab = h.page;
  }
  if (tab) tab->close();
  stopWatcher(h);
}

void closeAndWait(hub& h) {
  close(h);
  if (h.srv) h.srv->finish();
}

}  // namespace qmcp::link
