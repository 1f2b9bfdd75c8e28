// platform/fetch.hpp: one HTTP GET through the system's HTTP client (libcurl on POSIX,
// WinHTTP on Windows), for documents behind http(s) addresses. Redirects are followed
// (at most 10), only ever to http or https.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace qmcp::platform {

// How long a fetch may wait, and how large its body may be.
struct fetchLimits {
  std::chrono::seconds connect{30};  // TCP and TLS set-up of each connection
  // A server that sends fewer than `slowBytes` bytes a second for `slowTime` is
  // given up on: a silent server cannot hold the call for ever.
  long slowBytes = 1;
  std::chrono::seconds slowTime{60};
  long redirects = 10;
  // A larger body is refused as soon as its Content-Length or its bytes say so.
  std::uint64_t largestBody = UINT64_MAX;
};

struct fetched {
  long status = 0;   // of the last response, after redirects
  std::string body;  // read only when the status is 2xx
};

// GETs `url` with the client's own default headers and none of the program's.
// Errors are the client's: "Get \"<url>\": <reason>". A status outside 200..299 is
// not an error here; its body is not read. A body is whole or an error: one shorter
// than its Content-Length, a Content-Length that is no length, a chunked body cut off
// or one larger than limits.largestBody fails, and nothing is allocated for a length
// before its bytes arrive.
[[nodiscard]] std::expected<fetched, error> fetch(std::string_view url, const fetchLimits& limits = {});

// The length a Content-Length field value gives: digits, or a list of the same digits
// repeated (as a field sent twice is joined), with white space around them. nullopt for
// anything else, a value past 2^64 - 1 included: a response framed by it is invalid.
[[nodiscard]] std::optional<std::uint64_t> contentLength(std::string_view value);

// The reasons a fetch gives for a body it refuses, after "Get \"<url>\": ".
[[nodiscard]] std::string invalidLengthReason();
[[nodiscard]] std::string tooLargeReason(std::uint64_t largestBody);

}  // namespace qmcp::platform
