// json/raw.hpp: raw JSON values and the padded buffers they live in.
//
// A raw value is a span of the bytes of one JSON value exactly as it arrived,
// without the white space around it; an empty span means the member was absent.
// simdjson reads up to `padding` bytes past the end of what it parses, so every
// buffer that JSON is read from is a `padded` one, and a raw value is always a
// span inside such a buffer (or inside a literal that is itself padded).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/memory.hpp"

namespace qmcp::json {

using raw = std::string_view;

inline constexpr std::size_t padding = 64;

// A byte string whose capacity always keeps `padding` spare bytes after its end.
class padded {
 public:
  padded() { buf.reserve(padding); }
  explicit padded(std::string_view text) { assign(text); }
  // The bytes of `text`, taken over: copied only when it lacks the spare bytes.
  static padded taking(std::string text) {
    padded p;
    p.buf = std::move(text);
    p.reserve(p.buf.size());
    return p;
  }

  void assign(std::string_view text) {
    platform::reserve(buf, text.size() + padding);
    buf.assign(text);
  }
  // Makes room for `n` bytes (plus padding) without touching what is there.
  void reserve(std::size_t n) { platform::reserve(buf, n + padding); }
  // The bytes; append through it only after reserve() made room for them.
  std::string& bytes() { return buf; }
  std::string_view view() const { return buf; }
  operator std::string_view() const { return buf; }
  std::size_t size() const { return buf.size(); }

 private:
  std::string buf;
};

}  // namespace qmcp::json
