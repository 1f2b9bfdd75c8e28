// link/listener.cpp: origins, the token, the link address, and opening and closing
// the loopback endpoint.
#include "link/listener.hpp"

#include <algorithm>

#include <boost/url/url.hpp>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "app/site.hpp"
#include "link/server.hpp"
#include "link/tabConn.hpp"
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
  const bool defaultPort = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!port.empty() && !defaultPort) {
    out += ':';
    out += port;
  }
  return out;
}

std::vector<std::string> allowedOrigins(boost::urls::url_view editor) {
  std::vector<std::string> origins;
  for (std::string candidate :
       {originOf(editor), std::string(app::publicOrigin), std::string(app::publicWwwOrigin)})
    if (std::ranges::find(origins, candidate) == origins.end()) origins.push_back(std::move(candidate));
  return origins;
}

std::expected<std::string, error> makeToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char text[256] = "random source failed";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    return std::unexpected(error{text});
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

std::string editorLink(const bridge& b) {
  boost::urls::url link = b.editor;
  link.set_encoded_fragment("mcp=" + std::to_string(b.port) + "." + b.token);
  return std::string(link.buffer());
}

std::expected<void, error> listen(bridge& b) {
  const std::int64_t last = b.firstPort == 0 ? 0 : b.firstPort + 20;
  error failure;
  for (std::int64_t port = b.firstPort; port <= last; ++port) {
    auto opened = server::open(port);
    if (!opened) {
      failure = opened.error();
      continue;
    }
    b.port = (*opened)->port();
    b.srv = *opened;
    b.srv->start(b);
    return {};
  }
  return std::unexpected(failure);
}

void close(bridge& b) {
  if (b.srv) b.srv->stop();
  std::shared_ptr<tabConn> tab;
  {
    std::lock_guard hold(b.mu);
    tab = b.page;
  }
  if (tab) tab->close();
}

void closeAndWait(bridge& b) {
  close(b);
  if (b.srv) b.srv->finish();
}

}  // namespace qmcp::link
