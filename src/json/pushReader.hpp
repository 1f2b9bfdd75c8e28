// json/pushReader.hpp: one JSON text read as it arrives, in pieces of any size. It
// judges the text exactly as json::valid judges the whole of it, and hands on the
// members a caller picked out (of the top-level object, and of objects that are its
// members) as soon as each is complete, a long string's content in pieces, so that a
// message of hundreds of MiB need never be held. The grammar (pushReader) and the
// tracking of the wanted members (detail::memberTracker) are kept apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/raw.hpp"

namespace qmcp::json {

namespace detail {
enum class numberPart : std::uint8_t;  // where a number is in its grammar (pushReader.cpp)
}

// A member to pick out, found as json::member finds it: by a name that matches
// regardless of letter case (sameName), the last of several counting.
struct wantedMember {
  std::string_view name;         // ASCII
  std::string_view parent = {};  // empty: a member of the top-level object; else a member of
                                 // the object that is the top-level member of this name, so
                                 // {.name = "base64", .parent = "result"} is
                                 // member(member(text, "result"), "base64")
  std::size_t keep = 0;          // its raw value is copied when it is at most this many bytes
  bool streamed = false;         // a string value's content is handed on decoded, in pieces
};

// What the reader tells of one occurrence of a wanted member, in this order: for a
// streamed member stringStart, stringPiece..., stringEnd, or notString; then value.
enum class memberEventKind : std::uint8_t {
  stringStart,  // the value is a string: its content follows, and what an earlier
                // occurrence handed on no longer counts
  stringPiece,  // `bytes` continue the content: what json::stringValue gives, in pieces
  stringEnd,    // the content is complete
  notString,    // the value is not a string: no content comes
  value,        // the value is complete: `bytes` is its raw value as json::member gives it,
                // or empty when it is longer than `keep`; `size` is its length either way
};

struct memberEvent {
  std::size_t member;      // index in the wanted list
  std::size_t occurrence;  // 1 for the member's first occurrence in the text, then 2...
  memberEventKind kind;
  std::string_view bytes;  // valid during the call only
  std::size_t size = 0;    // value: the raw value's length
};

namespace detail {

// The members a push reader picks out, apart from the grammar: which wanted member
// each value is (of the top-level object, or of an object that is a wanted parent),
// what of it is copied, and the events told of it. The grammar tells it where pieces,
// values, keys and strings start and end, with the depth they are at.
class memberTracker {
 public:
  using listener = std::function<void(const memberEvent&)>;

  memberTracker(const std::vector<wantedMember>& wanted, std::size_t most, listener onEvent);

  void startPiece(const char* p);
  // The piece ends at `end`: what it held of copied values and content is handed on.
  void endPiece(const char* end);

  // A value starts at `p` with `c` inside the container at `depth` (0 for the text's).
  void startValue(std::uint32_t depth, const char* p, char c);
  // A value has ended just before `p`, inside the container at `depth`.
  void endValue(std::uint32_t depth, const char* p);
  // Whether the string value just started is a streamed member's: its content is wanted.
  [[nodiscard]] bool streams() const { return streaming != 0; }

  // A key starts inside the object at `depth`; true when it may name a wanted member,
  // so that its raw body is wanted.
  bool startKey(std::uint32_t depth);
  void keyBytes(const char* b, const char* e);
  // The key just read names the members of the value that follows.
  void endKey(std::uint32_t depth);

  // A streamed string's content: plain bytes as they are in the text, a character of
  // an escape, or the code unit of a \u escape.
  void contentBytes(const char* b, const char* e);
  void contentChar(char c);
  void contentUnit(std::uint32_t r);
  void endContent();

  [[nodiscard]] std::size_t lastOccurrence(std::size_t i) const;
  [[nodiscard]] raw kept(std::size_t i) const { return slots[i].kept.view(); }

 private:
  // One wanted member and what the text has shown of it so far.
  struct slot {
    std::string name, parent;
    std::size_t keep = 0;
    bool streamed = false;
    std::size_t occurrence = 0;    // its occurrences so far
    std::size_t parentSeen = 0;    // (nested) occurrences of its parent so far
    std::size_t parentOfLast = 0;  // (nested) which of them holds its last occurrence
    padded kept;                   // the last occurrence's raw value while it fits `keep`
  };

  // A level whose members are matched: the top-level object (depth 1), or an object
  // that is a wanted parent (depth 2).
  struct level {
    std::uint64_t named = 0;     // members the last key there names
    std::uint64_t parents = 0;   // (depth 1) members whose parent the last key names
    std::uint64_t open = 0;      // members whose value is being read there
    std::uint64_t copying = 0;   // of those, the ones still copied
    std::size_t start = 0;       // offset in the text where that value starts
    const char* from = nullptr;  // where copying resumes in the current piece
  };

  level* tracked(std::uint32_t depth);
  void copyTo(level& l, const char* p);
  void codeUnit(std::uint32_t r);
  void settleHigh();
  void flushContent();
  void tell(std::uint64_t members, memberEventKind kind, std::string_view bytes = {}, std::size_t size = 0);
  std::size_t offset(const char* p) const { return consumed + static_cast<std::size_t>(p - base); }

  // Fixed once built.
  std::vector<slot> slots;
  listener onEvent;
  std::size_t keyCap = 0;  // a key whose raw body is longer names no wanted member

  std::size_t consumed = 0;    // bytes of the pieces before the current one
  const char* base = nullptr;  // the current piece
  bool topIsObject = false;
  std::uint64_t nested = 0;     // members looked for in the object open at depth 2
  std::uint64_t streaming = 0;  // members whose string value is being handed on
  level levels[2];

  bool keyWanted = false;  // the key being read may name a wanted member
  std::string key;         // then its raw body
  std::uint32_t high = 0;  // an escaped high surrogate waiting for its pair
  std::string pending;     // decoded content not handed on yet
};

}  // namespace detail

// Reads one text: feed() each piece in order, then finish(). Events come during
// feed(), before the text is known to be valid: a caller that acts on them early
// undoes what it did when finish() says the text is not valid.
class pushReader {
 public:
  // Never called once the text is known to be invalid; must not feed this reader.
  using listener = std::function<void(const memberEvent&)>;

  // At most maxWanted members; more are never found.
  explicit pushReader(const std::vector<wantedMember>& wanted = {}, listener onEvent = {});

  // Reads the next piece. False once the text can no longer be valid; from then on
  // each call returns at once and nothing more is told.
  bool feed(std::string_view piece);

  // Ends the text: true exactly when json::valid would be true for all the pieces
  // put together.
  [[nodiscard]] bool finish();

  // After finish() gave true: which occurrence of wanted member `i` json::member
  // gives on the whole text (0 when it gives none, as when the last parent of that
  // name is not an object or lacks it); the others were overridden.
  [[nodiscard]] std::size_t lastOccurrence(std::size_t i) const;

  // After finish() gave true: the raw value of that occurrence when it was kept,
  // inside a padded buffer that the reader owns; else empty.
  [[nodiscard]] raw value(std::size_t i) const;

  static constexpr std::size_t maxWanted = 64;

 private:
  enum class mode : std::uint8_t;
  enum class stringUse : std::uint8_t;

  // The grammar's steps, one for each mode: each reads what it can of the piece from
  // `p` and gives where it stopped, or null when the text can no longer be valid.
  const char* step(const char* p, const char* end);
  const char* readValue(const char* p, const char* end);
  const char* readKey(const char* p, const char* end);
  const char* readColon(const char* p, const char* end);
  const char* readNext(const char* p, const char* end);
  const char* readString(const char* p, const char* end);
  const char* readSequence(const char* q, const char* end);
  const char* readEscape(const char* p);
  const char* readHex(const char* p, const char* end);
  const char* readCut(const char* p, const char* end);
  const char* readNumber(const char* p, const char* end);
  const char* readLiteral(const char* p, const char* end);
  void endString(const char* q);
  void endPiece(const char* end);

  bool fail();
  bool open(bool object);
  bool close(char c, const char* p);
  void handOn(const char* b, const char* e);

  detail::memberTracker members;

  // The grammar.
  mode at;
  std::uint32_t depth = 0;         // containers open
  std::uint64_t objects[17] = {};  // bit d: the container at depth d is an object

  // The token being read, as far as the pieces so far hold it.
  detail::numberPart number;
  struct {
    std::string_view text;  // true, false or null
    std::size_t matched = 0;
  } word;
  struct {
    std::uint32_t unit = 0;  // the value of the digits so far
    std::uint8_t digits = 0;
  } unicode;  // a \u escape
  struct {
    char bytes[4] = {};
    std::uint8_t had = 0, need = 0;
  } cut;  // a UTF-8 sequence that a piece's end cut

  // The string being read.
  bool inKey = false;  // the string is a member name
  stringUse use;
  const char* runFrom = nullptr;  // its bytes from here in this piece are not handed on yet
  bool finished = false;
};

}  // namespace qmcp::json
