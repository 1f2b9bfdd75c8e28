// platform/posix/fetch.cpp: GET through libcurl's easy interface.
#include "platform/fetch.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "text/ascii.hpp"

namespace qmcp::platform {
namespace {

struct download {
  CURL* curl = nullptr;
  std::uint64_t largest = 0;
  std::string body;
  std::optional<std::uint64_t> declared;  // the Content-Length of the latest response
  bool refused = false;                   // the final status was not 2xx: the body is not wanted
  // Why the body was given up on while it came; empty while it is fine.
  std::string fault;
};

// Each header line of each response, redirects included. libcurl frames the body by
// the Content-Length, but takes one past 2^63 - 1 as none and then reads to the
// connection's end: each is checked here by the program's own rule, and a body too
// large is refused before any of it is read.
std::size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<download*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) d->declared.reset();  // the status line of the next response
  constexpr std::string_view name = "content-length:";
  if (line.size() < name.size() || text::lowerAscii(line.substr(0, name.size())) != name) return n;
  line.remove_prefix(name.size());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto length = contentLength(line);
  long status = 0;
  curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
  d->declared = length;
  if (!length) d->fault = invalidLengthReason();
  else if (*length > d->largest && status >= 200 && status <= 299) d->fault = tooLargeReason(d->largest);
  return d->fault.empty() ? n : 0;
}

std::size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<download*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    d->refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Grows with the bytes that came, never by what the server says will come.
  if (n > d->largest - d->body.size()) {
    d->fault = tooLargeReason(d->largest);
    return CURL_WRITEFUNC_ERROR;
  }
  d->body.append(data, n);
  return n;
}

}  // namespace

std::expected<fetched, error> fetch(std::string_view url, const fetchLimits& limits) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::string address(url);
  auto fail = [&](std::string_view reason) {
    std::string text = "Get \"";
    text += address;
    text += "\": ";
    text += reason;
    return std::unexpected(error{std::move(text)});
  };

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("cannot start the HTTP client");
  download d{.curl = curl.get(), .largest = limits.largestBody};
  char reason[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.redirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.slowBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.slowTime.count()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (!d.fault.empty()) return fail(d.fault);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && d.refused))
    return fail(reason[0] ? std::string_view(reason) : std::string_view(curl_easy_strerror(code)));
  if (status < 200 || status > 299) return fetched{.status = status};
  // libcurl does not count against a length past 2^63 - 1: the body is checked here.
  if (d.declared && status != 204 && d.body.size() < *d.declared)
    return fail("transfer closed with " + std::to_string(*d.declared - d.body.size()) + " bytes remaining to read");
  return fetched{.status = status, .body = std::move(d.body)};
}

}  // namespace qmcp::platform
