// json/read.cpp: the validity test (simdjson finds structure and checks UTF-8; the
// number and string tokens are checked here by the grammar alone) and taking apart
// JSON that has already been found valid.
#include "json/read.hpp"

#include <simdjson.h>

#include "json/scan.hpp"
#include "platform/threadOwned.hpp"
#include "text/ascii.hpp"

namespace qmcp::json {
namespace {

namespace od = simdjson::ondemand;

static_assert(padding >= simdjson::SIMDJSON_PADDING);

// Nesting deeper than this is refused, which keeps the recursion below bounded.
constexpr int maxDepth = 1024;

// `token` runs from the scalar's first byte to the next structural character, so
// it may end in white space.
bool scalarValid(std::string_view token) {
  token = detail::trimJsonSpace(token);
  if (token.empty()) return false;
  switch (token.front()) {
    case '"':
      return detail::validStringEnd(token.data() + 1, token.data() + token.size()) == token.data() + token.size() - 1;
    case 't': return token == "true";
    case 'f': return token == "false";
    case 'n': return token == "null";
    default: return detail::isNumber(token);
  }
}

// A string whose body starts just past its opening quote (keys and string values).
bool stringValid(const char* body, const char* end) { return detail::validStringEnd(body, end) != nullptr; }

bool valueValid(od::value value, const char* end, int depth);

// With `keys`, each member's key (its body, past the opening quote) is kept there.
bool objectValid(od::object object, const char* end, int depth, std::vector<const char*>* keys = nullptr) {
  for (auto item : object) {
    od::field f;
    if (std::move(item).get(f) != simdjson::SUCCESS) return false;
    const char* key = f.key().raw();
    if (!stringValid(key, end)) return false;
    if (keys) keys->push_back(key);
    if (!valueValid(f.value(), end, depth)) return false;
  }
  return true;
}

bool arrayValid(od::array array, const char* end, int depth) {
  for (auto item : array) {
    od::value v;
    if (std::move(item).get(v) != simdjson::SUCCESS) return false;
    if (!valueValid(v, end, depth)) return false;
  }
  return true;
}

bool valueValid(od::value value, const char* end, int depth) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  switch (type) {
    case od::json_type::object: {
      od::object o;
      return depth < maxDepth && value.get_object().get(o) == simdjson::SUCCESS && objectValid(o, end, depth + 1);
    }
    case od::json_type::array: {
      od::array a;
      return depth < maxDepth && value.get_array().get(a) == simdjson::SUCCESS && arrayValid(a, end, depth + 1);
    }
    case od::json_type::string: {
      // Taken, not just looked at: simdjson skips an untaken string that a colon
      // follows as if it were a key, and would pass {"a":"b":1} that way.
      od::raw_json_string body;
      return value.get_raw_json_string().get(body) == simdjson::SUCCESS && stringValid(body.raw(), end);
    }
    default: return scalarValid(value.raw_json_token());
  }
}

// One parser per thread, grown to the largest text it has read and kept for the next.
struct sizedParser {
  // simdjson counts the document itself as a level; leave it room beyond maxDepth. A
  // parser that cannot size itself here grows in its first iterate instead.
  sizedParser() { [[maybe_unused]] const bool sized = parser.allocate(4096, maxDepth + 8) == simdjson::SUCCESS; }
  od::parser parser;
};

od::parser& threadParser() { return platform::ofThisThread<sizedParser>().parser; }

// The validity test; with `keys`, the keys of an outer object are kept there, and any
// other outer value is refused.
bool validText(raw text, std::vector<const char*>* keys) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  od::document doc;
  if (threadParser().iterate(text.data(), text.size(), text.size() + padding).get(doc) != simdjson::SUCCESS)
    return false;
  od::json_type type;
  if (doc.type().get(type) != simdjson::SUCCESS) return false;
  if (keys && type != od::json_type::object) return false;
  switch (type) {
    case od::json_type::object: {
      od::object o;
      if (doc.get_object().get(o) != simdjson::SUCCESS || !objectValid(o, end, 1, keys)) return false;
      break;
    }
    case od::json_type::array: {
      od::array a;
      if (doc.get_array().get(a) != simdjson::SUCCESS || !arrayValid(a, end, 1)) return false;
      break;
    }
    default: {
      // A lone scalar: its token reaches the next structural character, so it
      // ends at the end of the text exactly when nothing follows it.
      std::string_view token;
      if (doc.raw_json_token().get(token) != simdjson::SUCCESS) return false;
      return token.data() + token.size() == end && scalarValid(token);
    }
  }
  // After the outer object or array only white space may follow.
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// Where validMembers collects an object's keys, one for each thread.
struct keyScratch {
  static constexpr std::size_t kept = 1024;
  std::vector<const char*> keys;
};

// In valid JSON, the end of the value before `p`, which is a comma or a closing
// bracket with nothing but white space before it.
const char* valueEndBefore(const char* p) {
  while (detail::isJsonSpace(p[-1])) --p;
  --p;
  while (detail::isJsonSpace(p[-1])) --p;
  return p;
}

}  // namespace

bool valid(raw text) { return validText(text, nullptr); }

std::optional<std::vector<field>> validMembers(raw text) {
  // Every request and every tab message comes here: the keys go in this thread's own
  // vector, which keeps its room from one message to the next, unless an object of
  // very many members made it large.
  std::vector<const char*>& keys = platform::ofThisThread<keyScratch>().keys;
  if (keys.capacity() > keyScratch::kept) keys = {};
  keys.clear();
  if (!validText(text, &keys)) return std::nullopt;
  // Each value runs from past its key's colon to the comma before the next key; the
  // last one to the object's closing brace, the last bracket of the text.
  const char* end = text.data() + text.size();
  std::vector<field> out(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const char* close = detail::stringEnd(keys[i], end);
    if (!detail::unescape({keys[i], static_cast<std::size_t>(close - keys[i])}, out[i].key)) return std::nullopt;
    const char* value = detail::skipSpace(detail::skipSpace(close + 1, end) + 1, end);
    const char* valueEnd = valueEndBefore(i + 1 < keys.size() ? keys[i + 1] - 1 : end);
    out[i].value = raw(value, static_cast<std::size_t>(valueEnd - value));
  }
  return out;
}

std::optional<std::vector<field>> members(raw text) {
  const char* end = text.data() + text.size();
  const char* p = detail::skipSpace(text.data(), end);
  if (p == end || *p != '{') return std::nullopt;
  std::vector<field> out;
  p = detail::skipSpace(p + 1, end);
  if (p < end && *p == '}') return out;
  out.reserve(4);  // room for the few members of params or arguments at once
  while (true) {
    if (p == end || *p != '"') return std::nullopt;
    const char* close = detail::stringEnd(p + 1, end);
    if (close == end) return std::nullopt;
    field f;
    if (!detail::unescape({p + 1, static_cast<std::size_t>(close - p - 1)}, f.key)) return std::nullopt;
    p = detail::skipSpace(close + 1, end);
    if (p == end || *p != ':') return std::nullopt;
    p = detail::skipSpace(p + 1, end);
    const char* valueEnd = detail::skipValue(p, end);
    if (!valueEnd) return std::nullopt;
    f.value = raw(p, static_cast<std::size_t>(valueEnd - p));
    out.push_back(std::move(f));
    p = detail::skipSpace(valueEnd, end);
    if (p == end) return std::nullopt;
    if (*p == '}') return out;
    if (*p != ',') return std::nullopt;
    p = detail::skipSpace(p + 1, end);
  }
}

// Folds as Unicode simple case folding does: the Kelvin sign is a k, the long s an s.
bool sameName(std::string_view key, std::string_view name) {
  std::size_t k = 0;
  for (char want : name) {
    want = text::lowerAscii(want);
    if (k < key.size() && text::lowerAscii(key[k]) == want) {
      ++k;
    } else if (want == 'k' && key.substr(k, 3) == "\xE2\x84\xAA") {
      k += 3;
    } else if (want == 's' && key.substr(k, 2) == "\xC5\xBF") {
      k += 2;
    } else {
      return false;
    }
  }
  return k == key.size();
}

// Every member whose name matches sets the field, so the last such member counts,
// whatever its letter case.
raw member(std::span<const field> fields, std::string_view name) {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it)
    if (sameName(it->key, name)) return it->value;
  return {};
}

raw member(raw text, std::string_view name) {
  auto fields = members(text);
  if (!fields) return {};
  return member(*fields, name);
}

std::vector<raw> elements(raw text) {
  std::vector<raw> out;
  const char* end = text.data() + text.size();
  const char* p = detail::skipSpace(text.data(), end);
  if (p == end || *p != '[') return out;
  p = detail::skipSpace(p + 1, end);
  if (p < end && *p == ']') return out;
  while (true) {
    const char* valueEnd = detail::skipValue(p, end);
    if (!valueEnd) return out;
    out.emplace_back(p, static_cast<std::size_t>(valueEnd - p));
    p = detail::skipSpace(valueEnd, end);
    if (p == end || *p != ',') return out;
    p = detail::skipSpace(p + 1, end);
  }
}

}  // namespace qmcp::json
