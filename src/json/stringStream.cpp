// json/stringStream.cpp: decoding a JSON string and escaping its text again, in pieces.
#include "json/stringStream.hpp"

#include <algorithm>

#include "json/scan.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace qmcp::json {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length a UTF-8 sequence starting with `c` must have; 0 when no sequence starts so.
std::uint8_t sequenceLength(unsigned char c) {
  if (c < 0xC2) return 0;  // a continuation byte, or C0/C1: an overlong two-byte form
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return c <= 0xF4 ? 4 : 0;
}

// Whether `c` may stand second in a sequence that starts with `first`: the ranges of
// the Unicode table of well-formed sequences, as text::decodeUtf8 checks them.
bool fitsSecond(unsigned char first, unsigned char c) {
  unsigned char lo = 0x80, hi = 0xBF;
  if (first == 0xE0) lo = 0xA0;
  if (first == 0xED) hi = 0x9F;
  if (first == 0xF0) lo = 0x90;
  if (first == 0xF4) hi = 0x8F;
  return c >= lo && c <= hi;
}

// U+2028 and U+2029 in UTF-8, which the writer escapes.
bool isLineSeparator(const unsigned char* s) { return s[0] == 0xE2 && s[1] == 0x80 && (s[2] == 0xA8 || s[2] == 0xA9); }

}  // namespace

void stringReEscaper::feed(std::string_view piece) {
  const char* p = piece.data();
  const char* end = p + piece.size();
  while (p < end && at != state::done) {
    if (at == state::body) {
      const char* q = detail::findWriterSpecial(p, end);
      out.append(p, q);
      p = q;
      if (p == end) break;
      // A sequence the piece holds whole is taken at once; one the piece's end may cut
      // goes byte by byte.
      if (static_cast<unsigned char>(*p) >= 0x80 && end - p >= 4) {
        p = putSequence(p, end);
        continue;
      }
    }
    step(static_cast<unsigned char>(*p++));
  }
}

const char* stringReEscaper::putSequence(const char* p, const char* end) {
  const std::size_t n = text::decodeUtf8({p, static_cast<std::size_t>(end - p)}).length;
  if (n == 0) {
    out += replacement;
    return p + 1;
  }
  if (n == 3 && isLineSeparator(reinterpret_cast<const unsigned char*>(p))) {
    out += static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028" : "\\u2029";
  } else {
    out.append(p, n);
  }
  return p + n;
}

// One byte outside the plain runs of the body, by the state it finds.
void stringReEscaper::step(unsigned char c) {
  switch (at) {
    case state::start:
      if (c == '"') {
        out += '"';
        at = state::body;
      }
      return;
    case state::body:
      if (c == '"') {
        out += '"';
        at = state::done;
      } else if (c == '\\') {
        at = state::escape;
      } else if (c < 0x80) {
        putUnit(c);
      } else {
        startSequence(c);
      }
      return;
    case state::utf8: return continueSequence(c);
    case state::escape:
      at = state::body;
      switch (c) {
        case 'u':
          at = state::unit;
          value = digits = 0;
          return;
        case 'b': return putUnit('\b');
        case 'f': return putUnit('\f');
        case 'n': return putUnit('\n');
        case 'r': return putUnit('\r');
        case 't': return putUnit('\t');
        default: return putUnit(c);  // \" \\ \/ stand for themselves
      }
    case state::unit:
    case state::lowUnit: return hexDigit(c);
    case state::afterHigh:
      if (c == '\\') {
        at = state::highEscape;
        return;
      }
      putReplacements(1);
      at = state::body;
      return step(c);
    case state::highEscape:
      if (c == 'u') {
        at = state::lowUnit;
        value = digits = 0;
        return;
      }
      // Another escape: the surrogate stays alone, and the escape is read on its own.
      putReplacements(1);
      at = state::escape;
      return step(c);
    case state::done: return;
  }
}

void stringReEscaper::startSequence(unsigned char c) {
  need = sequenceLength(c);
  if (need == 0) return putReplacements(1);
  seq[0] = c;
  have = 1;
  at = state::utf8;
}

// A byte that does not continue the sequence ends it as invalid: its first byte and
// each continuation byte before this one count as one U+FFFD each, as a decoder that
// goes on from the next byte finds them, and this byte is read anew.
void stringReEscaper::continueSequence(unsigned char c) {
  const bool fits = have == 1 ? fitsSecond(seq[0], c) : (c & 0xC0) == 0x80;
  if (!fits) {
    at = state::body;
    putReplacements(have);
    return step(c);
  }
  seq[have++] = c;
  if (have < need) return;
  at = state::body;
  if (need == 3 && isLineSeparator(seq)) {
    out += seq[2] == 0xA8 ? "\\u2028" : "\\u2029";
    return;
  }
  out.append(reinterpret_cast<const char*>(seq), need);
}

void stringReEscaper::hexDigit(unsigned char c) {
  value = value << 4 | static_cast<std::uint32_t>(std::max(text::hexDigitValue(static_cast<char>(c)), 0));
  if (++digits < 4) return;
  const bool low = at == state::lowUnit;
  at = state::body;
  if (!low) return putCodePoint(value);
  if (value >= 0xDC00 && value < 0xE000) return putUnit(0x10000 + ((high - 0xD800) << 10) + (value - 0xDC00));
  // Not the pair: the surrogate stays alone and this escape counts on its own.
  putReplacements(1);
  putCodePoint(value);
}

// An escaped code unit: a high surrogate waits for a low one; a lone low one is U+FFFD.
void stringReEscaper::putCodePoint(std::uint32_t cp) {
  if (cp >= 0xD800 && cp < 0xDC00) {
    high = cp;
    at = state::afterHigh;
    return;
  }
  if (cp >= 0xDC00 && cp < 0xE000) return putReplacements(1);
  putUnit(cp);
}

// One decoded character as the writer escapes it.
void stringReEscaper::putUnit(std::uint32_t cp) {
  if (cp < 0x80) {
    const auto c = static_cast<unsigned char>(cp);
    if (c == '"' || c == '\\' || c < 0x20) return detail::appendEscaped(out, c);
    out += static_cast<char>(c);
    return;
  }
  if (cp == 0x2028 || cp == 0x2029) {
    out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    return;
  }
  text::appendUtf8(out, cp);
}

void stringReEscaper::putReplacements(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out += replacement;
}

void writeStringText(std::string& out, raw literal, std::size_t piece, const emitFunc& emit) {
  // A piece of the literal grows at most sixfold when escaped again (a raw control
  // byte), so a quarter of the buffer at a time keeps it near its size.
  const std::size_t step = std::max<std::size_t>(piece / 4, 1);
  stringReEscaper escaper(out);
  while (!literal.empty()) {
    const std::size_t n = std::min(step, literal.size());
    escaper.feed(literal.substr(0, n));
    literal.remove_prefix(n);
    if (out.size() < piece) continue;
    emit(out);
    out.clear();
  }
}

}  // namespace qmcp::json
