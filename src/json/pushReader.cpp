// json/pushReader.cpp: a byte-at-a-time machine for the JSON grammar, with a fast
// path through string bodies (the searches of json/scan.hpp), so that a message that
// is mostly one long Base64 string passes at the speed of that search. Each state has
// a step of its own that takes as much of a piece as it can before it yields to the
// next, and tells the member tracker where values, keys and strings start and end,
// as simdjson's walk of a document hands each token to a visitor. Where json::valid
// asks simdjson (structure, UTF-8, depth) the rules are written out here; the tokens
// follow the same grammar as detail::isNumber and detail::validStringEnd.
#include "json/pushReader.hpp"

#include <bit>
#include <cstring>

#include "json/read.hpp"
#include "json/scan.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace qmcp::json {

// What the next byte may be.
enum class pushReader::mode : std::uint8_t {
  value,         // a value: the text's, a member's after ':' or an element after ','
  valueOrClose,  // just after '[': an element or ']'
  keyOrClose,    // just after '{': a member name or '}'
  key,           // after ',' in an object: a member name
  colon,         // after a member name
  next,          // after a value: ',' or a closing bracket; at depth 0 only white space
  string,        // inside a string's body
  escape,        // just after a backslash in a string
  hex,           // inside \uXXXX (its digits so far in `unicode`)
  utf8,          // inside a UTF-8 sequence that a piece's end cut (its bytes so far in `cut`)
  number,        // inside a number (where in its grammar in `number`)
  literal,       // inside true, false or null (its bytes matched so far in `word`)
  failed,        // not valid, whatever follows
};

// The number grammar -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? as states; a number
// may end only in one of the complete ones. The last two are where a byte leads
// instead of a state: past the number's end, or to no valid text.
enum class detail::numberPart : std::uint8_t {
  afterMinus,
  zero,
  integer,
  dot,
  fraction,
  exponent,
  exponentSign,
  exponentDigits,
  ended,
  invalid,
};

// What becomes of the string being read.
enum class pushReader::stringUse : std::uint8_t {
  none,     // checked only
  key,      // a member name that may name a wanted member: its raw body is kept
  content,  // a streamed member's value: its content is decoded and handed on
};

namespace {

// Nesting deeper than this is refused, as json::valid refuses it: the top-level
// container is at depth 1.
constexpr std::uint32_t maxDepth = 1024;

// Decoded content is gathered up to this much before it is handed on; a run of plain
// bytes at least `directRun` long goes on from the piece itself.
constexpr std::size_t gatherBytes = 64 << 10;
constexpr std::size_t directRun = 4 << 10;

constexpr char32_t replacement = 0xFFFD;

using detail::numberPart;

bool complete(numberPart s) {
  return s == numberPart::zero || s == numberPart::integer || s == numberPart::fraction ||
         s == numberPart::exponentDigits;
}

// Where the byte `c` takes a number that is at `s`.
numberPart nextNumberPart(numberPart s, char c) {
  const bool digit = text::isAsciiDigit(c);
  switch (s) {
    case numberPart::afterMinus:
      if (!digit) return numberPart::invalid;
      return c == '0' ? numberPart::zero : numberPart::integer;
    case numberPart::zero:
    case numberPart::integer:
      if (s == numberPart::integer && digit) return s;
      if (c == '.') return numberPart::dot;
      if (c == 'e' || c == 'E') return numberPart::exponent;
      return numberPart::ended;
    case numberPart::dot: return digit ? numberPart::fraction : numberPart::invalid;
    case numberPart::fraction:
      if (digit) return s;
      if (c == 'e' || c == 'E') return numberPart::exponent;
      return numberPart::ended;
    case numberPart::exponent:
      if (c == '+' || c == '-') return numberPart::exponentSign;
      [[fallthrough]];
    case numberPart::exponentSign: return digit ? numberPart::exponentDigits : numberPart::invalid;
    case numberPart::exponentDigits: return digit ? s : numberPart::ended;
    case numberPart::ended:
    case numberPart::invalid: break;
  }
  return numberPart::invalid;
}

template <class F>
void eachBit(std::uint64_t bits, F f) {
  while (bits) {
    f(static_cast<std::size_t>(std::countr_zero(bits)));
    bits &= bits - 1;
  }
}

}  // namespace

// ------------------------------------------------------------------ the members

namespace detail {

memberTracker::memberTracker(const std::vector<wantedMember>& wanted, std::size_t most, listener told)
    : onEvent(std::move(told)) {
  for (const auto& w : wanted) {
    if (slots.size() == most) break;
    slot s;
    s.name = w.name;
    s.parent = w.parent;
    s.keep = w.keep;
    s.streamed = w.streamed;
    // Each character of a name that matches is at most one escape of six bytes.
    keyCap = std::max({keyCap, 6 * s.name.size(), 6 * s.parent.size()});
    slots.push_back(std::move(s));
  }
}

void memberTracker::startPiece(const char* p) {
  base = p;
  levels[0].from = levels[1].from = p;
}

void memberTracker::endPiece(const char* end) {
  if (levels[0].open) copyTo(levels[0], end);
  if (levels[1].open) copyTo(levels[1], end);
  if (streaming) flushContent();
  consumed += static_cast<std::size_t>(end - base);
}

memberTracker::level* memberTracker::tracked(std::uint32_t depth) {
  if (depth == 1 && topIsObject) return &levels[0];
  if (depth == 2 && nested) return &levels[1];
  return nullptr;
}

void memberTracker::startValue(std::uint32_t depth, const char* p, char c) {
  if (depth == 0) {
    topIsObject = c == '{';
    return;
  }
  level* l = tracked(depth);
  if (!l) return;
  if (depth == 1) {
    eachBit(l->parents, [&](std::size_t m) { ++slots[m].parentSeen; });
    nested = c == '{' ? l->parents : 0;
  }
  l->open = l->named;
  l->copying = 0;
  if (!l->open) return;
  l->start = offset(p);
  l->from = p;
  eachBit(l->open, [&](std::size_t m) {
    slot& s = slots[m];
    ++s.occurrence;
    if (depth == 2) s.parentOfLast = s.parentSeen;
    s.kept.bytes().clear();
    if (s.keep > 0) l->copying |= std::uint64_t{1} << m;
  });
  std::uint64_t streamed = 0;
  eachBit(l->open, [&](std::size_t m) { streamed |= std::uint64_t{slots[m].streamed} << m; });
  if (!streamed) return;
  if (c == '"') {
    streaming = streamed;
    tell(streamed, memberEventKind::stringStart);
  } else {
    tell(streamed, memberEventKind::notString);
  }
}

void memberTracker::endValue(std::uint32_t depth, const char* p) {
  level* l = tracked(depth);
  if (depth == 1) nested = 0;
  if (!l || !l->open) return;
  copyTo(*l, p);
  const std::size_t size = offset(p) - l->start;
  eachBit(l->open, [&](std::size_t m) {
    const slot& s = slots[m];
    const std::string_view bytes = size <= s.keep ? s.kept.view() : std::string_view{};
    if (onEvent) onEvent(memberEvent{m, s.occurrence, memberEventKind::value, bytes, size});
  });
  l->open = 0;
  l->copying = 0;
}

void memberTracker::copyTo(level& l, const char* p) {
  const auto n = static_cast<std::size_t>(p - l.from);
  eachBit(l.copying, [&](std::size_t m) {
    slot& s = slots[m];
    if (s.kept.size() + n > s.keep) {
      s.kept.bytes().clear();
      l.copying &= ~(std::uint64_t{1} << m);
      return;
    }
    s.kept.reserve(s.kept.size() + n);
    s.kept.bytes().append(l.from, n);
  });
  l.from = p;
}

bool memberTracker::startKey(std::uint32_t depth) {
  const bool matched = (depth == 1 && topIsObject) || (depth == 2 && nested);
  keyWanted = matched && !slots.empty();
  key.clear();
  return keyWanted;
}

void memberTracker::keyBytes(const char* b, const char* e) {
  if (key.size() <= keyCap) key.append(b, std::min(static_cast<std::size_t>(e - b), keyCap + 1 - key.size()));
}

void memberTracker::endKey(std::uint32_t depth) {
  if (depth > 2) return;
  level& l = levels[depth - 1];
  l.named = 0;
  l.parents = 0;
  if (!keyWanted || key.size() > keyCap) return;
  std::string name;
  if (!unescape(key, name)) return;
  for (std::size_t m = 0; m < slots.size(); ++m) {
    const slot& s = slots[m];
    const std::uint64_t bit = std::uint64_t{1} << m;
    if (depth == 1) {
      if (s.parent.empty() && sameName(name, s.name)) l.named |= bit;
      if (!s.parent.empty() && sameName(name, s.parent)) l.parents |= bit;
    } else if ((nested & bit) && sameName(name, s.name)) {
      l.named |= bit;
    }
  }
}

void memberTracker::contentBytes(const char* b, const char* e) {
  settleHigh();
  if (static_cast<std::size_t>(e - b) >= directRun) {
    flushContent();
    tell(streaming, memberEventKind::stringPiece, {b, static_cast<std::size_t>(e - b)});
    return;
  }
  pending.append(b, e);
  if (pending.size() >= gatherBytes) flushContent();
}

void memberTracker::contentChar(char c) {
  settleHigh();
  pending += c;
  if (pending.size() >= gatherBytes) flushContent();
}

void memberTracker::contentUnit(std::uint32_t r) {
  codeUnit(r);
  if (pending.size() >= gatherBytes) flushContent();
}

void memberTracker::endContent() {
  settleHigh();
  flushContent();
  tell(streaming, memberEventKind::stringEnd);
  streaming = 0;
}

// The code unit of a \u escape, paired as detail::unescape pairs them: a high
// surrogate and a low one make one character; any other surrogate is U+FFFD, and an
// escape that did not pair is taken again on its own.
void memberTracker::codeUnit(std::uint32_t r) {
  if (high) {
    if (r >= 0xDC00 && r < 0xE000) {
      text::appendUtf8(pending, static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (r - 0xDC00)));
      high = 0;
      return;
    }
    settleHigh();
  }
  if (r >= 0xD800 && r < 0xDC00) {
    high = r;
    return;
  }
  text::appendUtf8(pending, r >= 0xDC00 && r < 0xE000 ? replacement : static_cast<char32_t>(r));
}

// Anything but a \u escape after a high surrogate leaves it alone: U+FFFD.
void memberTracker::settleHigh() {
  if (!high) return;
  text::appendUtf8(pending, replacement);
  high = 0;
}

void memberTracker::flushContent() {
  if (pending.empty()) return;
  tell(streaming, memberEventKind::stringPiece, pending);
  pending.clear();
}

void memberTracker::tell(std::uint64_t members, memberEventKind kind, std::string_view bytes, std::size_t size) {
  if (!onEvent) return;
  eachBit(members, [&](std::size_t m) { onEvent(memberEvent{m, slots[m].occurrence, kind, bytes, size}); });
}

std::size_t memberTracker::lastOccurrence(std::size_t i) const {
  if (i >= slots.size()) return 0;
  const slot& s = slots[i];
  if (s.parent.empty()) return s.occurrence;
  // The member counts only inside the parent's last occurrence.
  return s.occurrence > 0 && s.parentOfLast == s.parentSeen ? s.occurrence : 0;
}

}  // namespace detail

// ------------------------------------------------------------------ the grammar

pushReader::pushReader(const std::vector<wantedMember>& wanted, listener told)
    : members(wanted, maxWanted, std::move(told)), at(mode::value), number(numberPart::zero), use(stringUse::none) {}

bool pushReader::fail() {
  at = mode::failed;
  return false;
}

bool pushReader::open(bool object) {
  if (depth == maxDepth) return false;
  ++depth;
  const std::uint64_t bit = std::uint64_t{1} << (depth % 64);
  if (object) {
    objects[depth / 64] |= bit;
  } else {
    objects[depth / 64] &= ~bit;
  }
  return true;
}

// `p` is the closing bracket.
bool pushReader::close(char c, const char* p) {
  const bool object = objects[depth / 64] >> (depth % 64) & 1;
  if (object != (c == '}')) return false;
  --depth;
  at = mode::next;
  members.endValue(depth, p + 1);
  return true;
}

// Plain bytes of the string, as they are in the text: a key's raw body or content.
void pushReader::handOn(const char* b, const char* e) {
  if (b == e) return;
  if (use == stringUse::key) members.keyBytes(b, e);
  if (use == stringUse::content) members.contentBytes(b, e);
}

// The steps are inlined into step() and so into feed()'s loop, as one switch over
// the modes would be: with a call for each token, a dense text (many short tokens)
// took about half again as long to read.
[[gnu::always_inline]] inline const char* pushReader::readValue(const char* p, const char* end) {
  p = detail::skipSpace(p, end);
  if (p == end) return p;
  const char c = *p;
  if (c == ']' && at == mode::valueOrClose) return close(c, p) ? p + 1 : nullptr;
  switch (c) {
    case '{':
    case '[':
      members.startValue(depth, p, c);
      if (!open(c == '{')) return nullptr;
      at = c == '{' ? mode::keyOrClose : mode::valueOrClose;
      break;
    case '"':
      members.startValue(depth, p, c);
      use = members.streams() ? stringUse::content : stringUse::none;
      at = mode::string;
      runFrom = p + 1;
      break;
    case 't':
    case 'f':
    case 'n':
      members.startValue(depth, p, c);
      word = {c == 't' ? "true" : c == 'f' ? "false" : "null", 1};
      at = mode::literal;
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      members.startValue(depth, p, c);
      number = c == '-' ? numberPart::afterMinus : c == '0' ? numberPart::zero : numberPart::integer;
      at = mode::number;
      break;
    default: return nullptr;
  }
  return p + 1;
}

[[gnu::always_inline]] inline const char* pushReader::readKey(const char* p, const char* end) {
  p = detail::skipSpace(p, end);
  if (p == end) return p;
  if (*p == '"') {
    inKey = true;
    use = members.startKey(depth) ? stringUse::key : stringUse::none;
    at = mode::string;
    runFrom = ++p;
    return p;
  }
  if (*p != '}' || at != mode::keyOrClose || !close(*p, p)) return nullptr;
  return p + 1;
}

[[gnu::always_inline]] inline const char* pushReader::readColon(const char* p, const char* end) {
  p = detail::skipSpace(p, end);
  if (p == end) return p;
  if (*p != ':') return nullptr;
  at = mode::value;
  return p + 1;
}

[[gnu::always_inline]] inline const char* pushReader::readNext(const char* p, const char* end) {
  p = detail::skipSpace(p, end);
  if (p == end) return p;
  const char c = *p;
  if (depth == 0) return nullptr;
  if (c == ',') {
    at = objects[depth / 64] >> (depth % 64) & 1 ? mode::key : mode::value;
  } else if ((c != '}' && c != ']') || !close(c, p)) {
    return nullptr;
  }
  return p + 1;
}

[[gnu::always_inline]] inline const char* pushReader::readString(const char* p, const char* end) {
  const char* q = detail::findWriterSpecial(p, end);
  if (q == end) return end;
  const auto c = static_cast<unsigned char>(*q);
  if (c >= 0x80) return readSequence(q, end);
  if (c == '"') {
    endString(q);
    return q + 1;
  }
  if (c != '\\') return nullptr;  // a control character
  // A key keeps its raw body, escapes and all; content takes the run up to here.
  if (use == stringUse::content) handOn(runFrom, q);
  at = mode::escape;
  return q + 1;
}

// Well-formed UTF-8 only, as simdjson checks the whole text; the bytes stay part of
// the plain run. A sequence that the piece's end cuts is finished by readCut.
[[gnu::always_inline]] inline const char* pushReader::readSequence(const char* q, const char* end) {
  const std::size_t need = text::utf8SequenceLength(static_cast<unsigned char>(*q));
  if (need == 0) return nullptr;
  const auto left = static_cast<std::size_t>(end - q);
  if (left >= need) return text::decodeUtf8({q, need}).length == need ? q + need : nullptr;
  cut.had = static_cast<std::uint8_t>(left);
  std::memcpy(cut.bytes, q, cut.had);
  cut.need = static_cast<std::uint8_t>(need);
  at = mode::utf8;
  return end;
}

// The closing quote at `q`: a key is matched, a value ends.
[[gnu::always_inline]] inline void pushReader::endString(const char* q) {
  handOn(runFrom, q);
  if (inKey) {
    inKey = false;
    members.endKey(depth);
    at = mode::colon;
  } else {
    at = mode::next;
    if (use == stringUse::content) members.endContent();
    members.endValue(depth, q + 1);
  }
  use = stringUse::none;
}

// `p` is just after the backslash, and before the piece's end.
[[gnu::always_inline]] inline const char* pushReader::readEscape(const char* p) {
  const char e = *p++;
  char decoded;
  switch (e) {
    case '"':
    case '\\':
    case '/': decoded = e; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u':
      at = mode::hex;
      unicode = {};
      return p;
    default: return nullptr;
  }
  at = mode::string;
  if (use == stringUse::content) {
    members.contentChar(decoded);
    runFrom = p;
  }
  return p;
}

[[gnu::always_inline]] inline const char* pushReader::readHex(const char* p, const char* end) {
  while (unicode.digits < 4 && p < end) {
    const int d = text::hexDigitValue(*p);
    if (d < 0) return nullptr;
    unicode.unit = unicode.unit << 4 | static_cast<std::uint32_t>(d);
    ++unicode.digits;
    ++p;
  }
  if (unicode.digits < 4) return p;
  at = mode::string;
  if (use == stringUse::content) {
    members.contentUnit(unicode.unit);
    runFrom = p;
  }
  return p;
}

[[gnu::always_inline]] inline const char* pushReader::readCut(const char* p, const char* end) {
  while (cut.had < cut.need && p < end) cut.bytes[cut.had++] = *p++;
  if (cut.had < cut.need) return p;
  if (text::decodeUtf8({cut.bytes, cut.need}).length != cut.need) return nullptr;
  at = mode::string;
  return p;
}

[[gnu::always_inline]] inline const char* pushReader::readNumber(const char* p, const char* end) {
  numberPart part = number;
  for (; p < end; ++p) {
    const numberPart after = nextNumberPart(part, *p);
    if (after == numberPart::invalid) return nullptr;
    if (after == numberPart::ended) {
      // `*p` follows a complete number; what it may be is for the next state.
      at = mode::next;
      members.endValue(depth, p);
      return p;
    }
    part = after;
  }
  number = part;
  return p;
}

[[gnu::always_inline]] inline const char* pushReader::readLiteral(const char* p, const char* end) {
  while (word.matched < word.text.size() && p < end) {
    if (*p != word.text[word.matched]) return nullptr;
    ++word.matched;
    ++p;
  }
  if (word.matched == word.text.size()) {
    at = mode::next;
    members.endValue(depth, p);
  }
  return p;
}

// The piece is used up: hand on what of the string and of the copied values it held.
void pushReader::endPiece(const char* end) {
  if (at == mode::string || at == mode::utf8 || (use == stringUse::key && (at == mode::escape || at == mode::hex)))
    handOn(runFrom, end);
  members.endPiece(end);
}

bool pushReader::feed(std::string_view piece) {
  if (at == mode::failed) return false;
  const char* p = piece.data();
  const char* const end = p + piece.size();
  runFrom = p;
  members.startPiece(p);
  while (p < end) {
    p = step(p, end);
    if (!p) return fail();
  }
  endPiece(end);
  return true;
}

// Reads what the current mode takes of the piece: where it stopped, or null when the
// text can no longer be valid.
[[gnu::always_inline]] inline const char* pushReader::step(const char* p, const char* end) {
  switch (at) {
    case mode::value:
    case mode::valueOrClose: return readValue(p, end);
    case mode::keyOrClose:
    case mode::key: return readKey(p, end);
    case mode::colon: return readColon(p, end);
    case mode::next: return readNext(p, end);
    case mode::string: return readString(p, end);
    case mode::escape: return readEscape(p);
    case mode::hex: return readHex(p, end);
    case mode::utf8: return readCut(p, end);
    case mode::number: return readNumber(p, end);
    case mode::literal: return readLiteral(p, end);
    case mode::failed: break;
  }
  return nullptr;
}

bool pushReader::finish() {
  if (finished) return at != mode::failed;
  finished = true;
  // A number at the end of the text ends with it.
  if (at == mode::number && complete(number)) at = mode::next;
  if (at != mode::next || depth != 0) return fail();
  return true;
}

std::size_t pushReader::lastOccurrence(std::size_t i) const {
  return at == mode::failed ? 0 : members.lastOccurrence(i);
}

raw pushReader::value(std::size_t i) const {
  if (lastOccurrence(i) == 0) return {};
  return members.kept(i);
}

}  // namespace qmcp::json
