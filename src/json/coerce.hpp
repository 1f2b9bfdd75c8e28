// json/coerce.hpp: reading raw values by the coercion rules of a browser script
// language, so that text, truth and numbers mean what a page script would make of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/raw.hpp"

namespace qmcp::json {

// Trims characters with the Unicode White_Space property (not U+FEFF) from both ends.
[[nodiscard]] std::string_view trimSpace(std::string_view text);

// The decoded text when `value` is a JSON string starting at its first byte
// (escapes resolved, lone surrogates and invalid UTF-8 as U+FFFD); else nullopt.
[[nodiscard]] std::optional<std::string> stringValue(raw value);

// The script language's truth test: false for empty, "", null, false and zeros.
[[nodiscard]] bool truthy(raw value);

// The script language's conversion to text ("undefined", a,b, [object Object]...).
[[nodiscard]] std::string jsString(raw value);

// ECMAScript Number::toString with radix 10.
[[nodiscard]] std::string jsNumber(double n);

}  // namespace qmcp::json
