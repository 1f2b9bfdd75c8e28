// json/stringStream.hpp: a page's JSON string shown as a tool's text without ever
// holding its decoded text: the literal is decoded and escaped again in one pass, in
// pieces of any size, straight into the line that carries it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/raw.hpp"
#include "json/write.hpp"

namespace qmcp::json {

// Takes the bytes of one valid JSON string literal, quotes and all, in pieces cut
// anywhere, and appends to `out` exactly what appendString(out, *stringValue(literal))
// would: escapes resolved, a lone surrogate and each byte outside well-formed UTF-8 as
// U+FFFD, then the text escaped again as the writer escapes it. What a piece's end cuts
// (an escape, a high surrogate waiting for its pair, a UTF-8 sequence) is carried over.
class stringReEscaper {
 public:
  explicit stringReEscaper(std::string& into) : out(into) {}

  // The literal's next bytes; bytes after its closing quote are ignored.
  void feed(std::string_view piece);

  // Whether the closing quote has been read.
  [[nodiscard]] bool ended() const { return at == state::done; }

 private:
  enum class state : std::uint8_t {
    start,       // before the opening quote
    body,        // between characters
    utf8,        // inside a multi-byte sequence
    escape,      // after a backslash
    unit,        // inside the hex digits of \u
    afterHigh,   // after an escaped high surrogate: a low one may follow
    highEscape,  // its backslash came: \u would begin the low one
    lowUnit,     // inside the hex digits that may make the pair
    done,        // after the closing quote
  };

  const char* putSequence(const char* p, const char* end);
  void step(unsigned char c);
  void startSequence(unsigned char c);
  void continueSequence(unsigned char c);
  void hexDigit(unsigned char c);
  void putCodePoint(std::uint32_t cp);
  void putUnit(std::uint32_t cp);
  void putReplacements(std::size_t n);

  std::string& out;
  state at = state::start;
  std::uint32_t value = 0;    // the \u digits so far
  std::uint8_t digits = 0;    // how many
  std::uint32_t high = 0;     // the high surrogate waiting for its pair
  unsigned char seq[4] = {};  // the UTF-8 sequence so far
  std::uint8_t need = 0;      // its length, from its first byte
  std::uint8_t have = 0;      // its bytes so far
};

// The literal's text written through `out` as a buffer of about `piece` bytes, which
// `emit` takes whenever it holds that much; what is left in `out` is the caller's.
void writeStringText(std::string& out, raw literal, std::size_t piece, const emitFunc& emit);

}  // namespace qmcp::json
