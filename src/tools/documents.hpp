// tools/documents.hpp: which local paths the assistant may name (the allowed folders),
// and documents read from those files or fetched from http(s) addresses for the tab.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/bridge.hpp"
#include "error.hpp"
#include "json/raw.hpp"
#include "platform/fetch.hpp"

namespace qmcp::tools {

// A document on its way to the tab: its name and its bytes (Base64 only on the way out).
struct document {
  std::string name;
  std::string bytes;
};

// The absolute path that the JSON string `value` names, when it lies in an allowed
// folder: by text first (bytes compared, letter case counted), then once more with
// every link followed, so that no link leads out. Else "a file path is needed" or
// "<path> is outside the allowed folders (<roots>)".
[[nodiscard]] std::expected<std::string, error> allowedPath(const bridge& b, json::raw value);

// The file at `path` when it is truthy, else the document at the http(s) address `url`,
// else "give path or url".
[[nodiscard]] std::expected<document, error> readSource(const bridge& b, json::raw path,
                                                        json::raw url,
                                                        const platform::fetchLimits& limits = {});

// The name of a document fetched from an address whose path is `encodedPath` (percent
// escapes as written): its last segment, percent-decoded; "image" when that is empty.
[[nodiscard]] std::expected<std::string, error> nameFromPath(std::string_view encodedPath);

// The page call's arguments {"layer":..,"name":..,"base64":..}, layer left out when
// empty. The bytes are encoded straight into the one string and then released.
[[nodiscard]] std::string sourceArgs(json::raw layer, document&& doc);

}  // namespace qmcp::tools
