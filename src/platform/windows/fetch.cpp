// platform/windows/fetch.cpp: GET through WinHTTP. Redirects are followed here rather
// than by WinHTTP, so that the count and the schemes allowed are the program's own:
// at most limits.redirects of them, each only to http or https.
#include "platform/fetch.hpp"

#include <memory>

#include <windows.h>
#include <winsock2.h>
#include <winhttp.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/systemError.hpp"
#include "platform/windows/wide.hpp"

namespace qmcp::platform {
namespace {

struct closeInternet {
  void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using internet = std::unique_ptr<void, closeInternet>;

// WinHTTP's own texts for the errors a fetch meets, as winhttp.dll words them; its
// message table is not among the system's.
std::string winhttpText(DWORD err) {
  switch (err) {
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server response could not be parsed";
    case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "The host name in the certificate is invalid or does not match";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "The certificate was issued by an unknown or untrusted authority";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "The certificate has been revoked";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return "The server requires a client certificate";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "The server's answer has headers too large";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "The operation has been canceled";
    default: return {};
  }
}

std::string reasonOf(DWORD err) {
  std::string text = winhttpText(err);
  return text.empty() ? reasonText(static_cast<int>(err)) : asReason(std::move(text));
}

// A wait for the server that ran out: WinHTTP's own code, or (under Wine) Winsock's.
bool timedOut(DWORD err) { return err == ERROR_WINHTTP_TIMEOUT || err == WSAETIMEDOUT; }

bool isRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header of the response as UTF-8; nullopt when it is absent.
std::optional<std::string> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  (void)::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return windows::narrow(value);
}

// The session, made once: WinHTTP keeps connections to a server for reuse within it.
HINTERNET session() {
  static HINTERNET s = [] {
    // No agent: the request carries no User-Agent of the program's own. The system's
    // proxy settings apply, as they do to the user's browser.
    HINTERNET h =
        ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!h)  // before Windows 8.1
      h = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    return h;
  }();
  return s;
}

int millis(std::chrono::seconds s) {
  return static_cast<int>(std::min<long long>(std::chrono::milliseconds(s).count(), INT_MAX));
}

std::string tooSlowReason(const fetchLimits& limits) {
  return "Operation too slow. Less than " + std::to_string(limits.slowBytes) + " bytes/sec transferred the last " +
         std::to_string(limits.slowTime.count()) + " seconds";
}

// The body of an answer whose head has come, whole, or why not (the reason that
// follows "Get \"<url>\": "). WinHTTP frames it by a Content-Length without saying
// whether it could read one: that is checked here, and a body that ends short of it is
// an error. The body is checked for speed as it comes (fewer than slowBytes a second
// over slowTime ends it, as a silent server does through the receive time-out) and
// grows with the bytes that came, never by what the server says will come.
std::expected<std::string, std::string> readBody(HINTERNET request, const fetchLimits& limits) {
  std::optional<std::uint64_t> length;
  if (auto text = header(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
    length = contentLength(*text);
    if (!length) return std::unexpected(invalidLengthReason());
    if (*length > limits.largestBody) return std::unexpected(tooLargeReason(limits.largestBody));
  }
  std::string body;
  const auto window = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.slowTime);
  auto windowStart = std::chrono::steady_clock::now();
  std::uint64_t windowBytes = 0;
  char chunk[64 << 10];
  for (;;) {
    DWORD got = 0;
    if (!::WinHttpReadData(request, chunk, sizeof chunk, &got)) {
      const DWORD err = ::GetLastError();
      return std::unexpected(timedOut(err) ? tooSlowReason(limits) : reasonOf(err));
    }
    if (got == 0) break;
    if (got > limits.largestBody - body.size()) return std::unexpected(tooLargeReason(limits.largestBody));
    body.append(chunk, got);
    windowBytes += got;
    if (const auto now = std::chrono::steady_clock::now(); now - windowStart >= window) {
      if (windowBytes <
          static_cast<std::uint64_t>(limits.slowBytes) * static_cast<std::uint64_t>(limits.slowTime.count()))
        return std::unexpected(tooSlowReason(limits));
      windowStart = now;
      windowBytes = 0;
    }
  }
  if (length && body.size() < *length)
    return std::unexpected("transfer closed with " + std::to_string(*length - body.size()) +
                           " bytes remaining to read");
  return body;
}

}  // namespace

std::expected<fetched, error> fetch(std::string_view url, const fetchLimits& limits) {
  const std::string asked(url);
  auto fail = [&](std::string_view reason) {
    std::string text = "Get \"";
    text += asked;
    text += "\": ";
    text += reason;
    return std::unexpected(error{std::move(text)});
  };
  auto failWith = [&](DWORD err) { return fail(reasonOf(err)); };
  const std::string tooSlow = tooSlowReason(limits);

  HINTERNET s = session();
  if (!s) return failWith(::GetLastError());

  auto parsed = boost::urls::parse_uri(asked);
  if (!parsed) return fail("URL rejected: Malformed input to a URL function");
  boost::urls::url current(*parsed);
  for (long redirects = 0;; ++redirects) {
    current.normalize_scheme();
    const bool secure = current.scheme() == "https";
    if (!secure && current.scheme() != "http")
      return fail("Protocol \"" + std::string(current.scheme()) + "\" not supported");
    auto host = windows::widen(current.host_address());  // a name, or an address without brackets
    auto target =
        windows::widen(std::string(current.encoded_target()).empty() ? "/" : std::string(current.encoded_target()));
    if (!host || !target || host->empty()) return failWith(ERROR_WINHTTP_INVALID_URL);
    const INTERNET_PORT port = current.has_port() ? static_cast<INTERNET_PORT>(current.port_number())
                                                  : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);

    internet connection(::WinHttpConnect(s, host->c_str(), port, 0));
    if (!connection) return failWith(::GetLastError());
    // The target was escaped when the address was parsed: sent as it stands.
    internet request(::WinHttpOpenRequest(
        connection.get(), L"GET", target->c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (secure ? WINHTTP_FLAG_SECURE : 0)));
    if (!request) return failWith(::GetLastError());
    // Connecting (name, TCP) within limits.connect; each wait for the server's bytes,
    // the answer's head included, within limits.slowTime.
    (void)::WinHttpSetTimeouts(request.get(), millis(limits.connect), millis(limits.connect), millis(limits.slowTime),
                               millis(limits.slowTime));
    // The wait for the answer's head has a limit of its own, apart from the receive one.
    DWORD headLimit = static_cast<DWORD>(millis(limits.slowTime));
    (void)::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headLimit, sizeof headLimit);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    (void)::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

    if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr)) {
      const DWORD err = ::GetLastError();
      return timedOut(err) ? fail(tooSlow) : failWith(err);
    }
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return failWith(::GetLastError());

    if (isRedirect(status)) {
      if (auto location = header(request.get(), WINHTTP_QUERY_LOCATION)) {
        if (redirects >= limits.redirects)
          return fail("Maximum (" + std::to_string(limits.redirects) + ") redirects followed");
        auto ref = boost::urls::parse_uri_reference(*location);
        if (!ref) return fail("Invalid redirect location: " + *location);
        boost::urls::url next;
        if (auto resolved = boost::urls::resolve(current, *ref, next); !resolved)
          return fail("Invalid redirect location: " + *location);
        current = std::move(next);
        continue;
      }
    }
    if (status < 200 || status > 299) return fetched{.status = static_cast<long>(status)};

    auto body = readBody(request.get(), limits);
    if (!body) return fail(body.error());
    return fetched{.status = static_cast<long>(status), .body = std::move(*body)};
  }
}

}  // namespace qmcp::platform
