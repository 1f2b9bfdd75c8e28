// json/write.cpp: the JSON writer: string escaping, compacting raw values, the
// indented layout and the object builder.
#include "json/write.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/read.hpp"
#include "json/scan.hpp"
#include "platform/memory.hpp"
#include "text/utf8.hpp"

namespace qmcp::json {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

constexpr std::uint64_t spaceBits = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\r';
inline bool isSpaceByte(unsigned char c) { return c <= ' ' && (spaceBits >> c & 1); }

// Room for the escapes of the `left` bytes still to come: escapes make the text longer
// than reserved, and growing in large steps keeps a large text from being copied again
// and again.
void roomFor(std::string& out, std::size_t left) {
  if (out.capacity() - out.size() < left + 8)
    platform::reserve(out, out.size() + std::max(left + left / 4 + 8, out.size() / 2));
}

// Writes the special byte at `q` (one findWriterSpecial stopped at) escaped, or the
// UTF-8 character it starts as it is; gives the byte after what it wrote.
const char* appendSpecial(std::string& out, const char* q, const char* end) {
  auto c = static_cast<unsigned char>(*q);
  if (c < 0x80) {
    detail::appendEscaped(out, c);
    return q + 1;
  }
  const std::size_t n = text::decodeUtf8({q, static_cast<std::size_t>(end - q)}).length;
  if (n == 0) {
    out += "\\ufffd";
    return q + 1;
  }
  if (n == 3 && c == 0xE2 && static_cast<unsigned char>(q[1]) == 0x80 &&
      (static_cast<unsigned char>(q[2]) == 0xA8 || static_cast<unsigned char>(q[2]) == 0xA9)) {
    out += static_cast<unsigned char>(q[2]) == 0xA8 ? "\\u2028" : "\\u2029";
    return q + 3;
  }
  out.append(q, n);
  return q + n;
}

// `text` escaped as the inside of a JSON string, without the quotes.
void appendEscapedText(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (true) {
    const char* q = detail::findWriterSpecial(p, end);
    out.append(p, q);
    if (q == end) break;
    roomFor(out, static_cast<std::size_t>(end - q));
    p = appendSpecial(out, q, end);
  }
}

// The JSON string of valid JSON whose opening quote is at `p`, quotes and all, escaped
// as the inside of a JSON string, in one walk that also finds its closing quote; a long
// string goes in pieces of about `piece` bytes (never splitting a character), with a
// spill after each. Gives the byte after the closing quote.
template <class Spill>
const char* putEscapedString(std::string& out, const char* p, const char* end, std::size_t piece, Spill& spill) {
  out += "\\\"";
  ++p;
  while (p < end) {
    const char* stop = static_cast<std::size_t>(end - p) > piece ? p + piece : end;
    const char* q = detail::findWriterSpecial(p, stop);
    out.append(p, q);
    p = q;
    if (q == stop) {
      spill(out);
      continue;
    }
    roomFor(out, static_cast<std::size_t>(stop - q));
    if (*q == '"') {
      out += "\\\"";
      return q + 1;
    }
    if (*q != '\\' || q + 1 == end) {
      p = appendSpecial(out, q, end);
      continue;
    }
    // An escape: its second byte is part of it, even a quote.
    out += "\\\\";
    if (q[1] == '"' || q[1] == '\\') {
      detail::appendEscaped(out, static_cast<unsigned char>(q[1]));
    } else {
      out += q[1];
    }
    p = q + 2;
  }
  return end;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  platform::reserve(out, out.size() + text.size() + 2);
  out += '"';
  appendEscapedText(out, text);
  out += '"';
}

void appendCompact(std::string& out, raw value) {
  const std::size_t start = out.size();
  platform::reserve(out, start + value.size());
  platform::growUninitialised(out, start + value.size());  // compacting never lengthens
  char* w = out.data() + start;
  const char* p = value.data();
  const char* end = p + value.size();
  while (p < end) {
    char c = *p;
    if (c == '"') {
      const char* close = detail::stringEnd(p + 1, end);
      const char* stop = close == end ? end : close + 1;
      std::memcpy(w, p, static_cast<std::size_t>(stop - p));
      w += stop - p;
      p = stop;
    } else {
      *w = c;  // kept unless it is white space, without a branch on which
      w += !isSpaceByte(static_cast<unsigned char>(c));
      ++p;
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

namespace {

// Writes the layout of indent() for JSON known to be valid; with `escaped`, as the
// inside of a JSON string, so that a laid-out answer is written once, straight into
// the line that carries it. `spill(out)` is called whenever `out` may have grown, so a
// caller can hand on what is there; a string longer than `piece` is escaped in pieces
// of about that size (never splitting a character), with a spill after each.
template <bool escaped, class Spill>
void layoutTo(std::string& out, std::string_view value, std::string_view unit, std::size_t piece, Spill spill) {
  auto put = [&](std::string_view text) {
    if constexpr (escaped) {
      appendEscapedText(out, text);
    } else {
      out += text;
    }
    spill(out);
  };
  auto newline = [&](std::size_t depth) {
    out += escaped ? "\\n" : "\n";
    for (std::size_t i = 0; i < depth; ++i) put(unit);
  };
  const char* p = value.data();
  const char* end = p + value.size();
  std::size_t depth = 0;
  bool opened = false;  // just after { or [, before knowing whether it is empty
  while (p < end) {
    char c = *p;
    if (detail::isJsonSpace(c)) {
      ++p;
      continue;
    }
    if (opened && c != '}' && c != ']') {
      opened = false;
      newline(++depth);
    }
    switch (c) {
      case '{':
      case '[':
        opened = true;
        out += c;
        ++p;
        break;
      case '}':
      case ']':
        if (opened) {
          opened = false;
        } else {
          newline(depth > 0 ? --depth : 0);
        }
        out += c;
        ++p;
        break;
      case ',':
        out += ',';
        newline(depth);
        ++p;
        break;
      case ':':
        out += ": ";
        ++p;
        break;
      case '"': {
        if constexpr (escaped) {
          p = putEscapedString(out, p, end, piece, spill);
          spill(out);
          break;
        }
        const char* close = detail::stringEnd(p + 1, end);
        const char* stop = close == end ? end : close + 1;
        put({p, static_cast<std::size_t>(stop - p)});
        p = stop;
        break;
      }
      default: {
        const char* stop = detail::skipValue(p, end);
        if (!stop) stop = p + 1;
        put({p, static_cast<std::size_t>(stop - p)});
        p = stop;
      }
    }
  }
}

void keep(std::string&) {}

}  // namespace

namespace detail {

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\u00";
      out += hexDigits[c >> 4];
      out += hexDigits[c & 0xF];
  }
}

std::string layout(std::string_view value, std::string_view unit) {
  std::string out;
  platform::reserve(out, value.size() + value.size() / 4);
  layoutTo<false>(out, value, unit, SIZE_MAX, keep);
  return out;
}

}  // namespace detail

void appendLaidOut(std::string& out, raw value, std::string_view unit) {
  platform::reserve(out, out.size() + value.size() + value.size() / 4 + 2);
  out += '"';
  layoutTo<true>(out, value, unit, SIZE_MAX, keep);
  out += '"';
}

void writeLaidOut(std::string& out, raw value, std::string_view unit, std::size_t piece, const emitFunc& emit) {
  auto spill = [&](std::string& text) {
    if (text.size() < piece) return;
    emit(text);
    text.clear();
  };
  out += '"';
  layoutTo<true>(out, value, unit, piece, spill);
  out += '"';
}

std::optional<std::string> indent(raw value, std::string_view unit) {
  if (!valid(value)) return std::nullopt;
  return detail::layout(value, unit);
}

object::object(std::string& into) : out(into) { out += '{'; }

void object::name(std::string_view n) {
  if (!first) out += ',';
  first = false;
  appendString(out, n);
  out += ':';
}

object& object::str(std::string_view n, std::string_view text) {
  name(n);
  appendString(out, text);
  return *this;
}

object& object::raw(std::string_view n, json::raw value) {
  if (value.empty()) return *this;
  name(n);
  appendCompact(out, value);
  return *this;
}

object& object::integer(std::string_view n, std::int64_t value) {
  name(n);
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
  return *this;
}

object& object::boolean(std::string_view n, bool b) {
  name(n);
  out += b ? "true" : "false";
  return *this;
}

std::string& object::open(std::string_view n) {
  name(n);
  return out;
}

void object::close() { out += '}'; }

}  // namespace qmcp::json
