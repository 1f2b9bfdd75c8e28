// json/read.hpp: checking and taking apart incoming JSON with simdjson.
//
// Validity is the JSON grammar and nothing more: 1e400, -0 and "\ud800" are valid.
// Values are never re-encoded: members and elements come back as raw spans into
// the caller's padded buffer, trimmed of the white space around them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/raw.hpp"

namespace qmcp::json {

// True when `text` (inside a padded buffer) is exactly one JSON value,
// optionally surrounded by JSON white space.
[[nodiscard]] bool valid(raw text);

struct field {
  std::string key;  // the member name, unescaped
  raw value;        // the member's value as it arrived
};

// The members of `text` (inside a padded buffer) when it is valid JSON and an object,
// found in the same walk as its validity, so a large message is walked once; nullopt
// when it is not valid or not an object.
[[nodiscard]] std::optional<std::vector<field>> validMembers(raw text);

// The members of a JSON object in order, or nullopt when `text` is not an object.
// `text` must already be valid JSON (inside a padded buffer).
[[nodiscard]] std::optional<std::vector<field>> members(raw text);

// Whether a member's unescaped `key` names the ASCII field `name` regardless of
// letter case, as member() compares them.
[[nodiscard]] bool sameName(std::string_view key, std::string_view name);

// Decoding by member name, as into a record: a member whose name equals `name` but
// for letter case sets the field, so of several such members the last counts.
// Empty when there is none.
[[nodiscard]] raw member(std::span<const field> fields, std::string_view name);

// Shorthand: member `name` of `text` when it is an object, else empty.
[[nodiscard]] raw member(raw text, std::string_view name);

// The elements of a JSON array in order; stops at the first element it cannot
// read and keeps what it had. Empty for anything that is not an array.
[[nodiscard]] std::vector<raw> elements(raw text);

}  // namespace qmcp::json
