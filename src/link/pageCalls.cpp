// link/pageCalls.cpp: the current tab, its hello, and numbered calls to it.
#include "link/pageCalls.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "json/coerce.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "link/frames.hpp"
#include "link/replySlot.hpp"
#include "link/tabConn.hpp"
#include "link/watcher.hpp"
#include "platform/threadSafety.hpp"
#include "platform/workers.hpp"
#include "text/escape.hpp"

namespace qmcp::link {

namespace {

using waitingTable = std::map<std::int64_t, std::shared_ptr<replySlot>>;

waitingTable takeWaitingLocked(hub& h) QMCP_REQUIRES(h.mu) { return std::exchange(h.waiting, {}); }

// Called without h.mu.
void failAll(const waitingTable& calls, std::string_view text) {
  for (const auto& [id, slot] : calls) slot->put(std::unexpected(error{std::string(text)}));
}

// The call number of a reply: an optional sign and decimal digits, nothing else.
std::optional<std::int64_t> callNumber(json::raw id) {
  std::string_view digits = id;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t n = 0;
  const char* first = id.data() + (id[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(first, id.data() + id.size(), n);
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return n;
}

constexpr std::uint8_t closeNormal[] = {3, 232};  // status 1000, no reason

// Numbers `slot` and makes it wait for its answer, when `tab` is still current. Called
// while `tab`'s write turn is held (the one place where a lock is taken inside another:
// wmu, then mu), so a number is handed out only to a frame that goes out now, and the
// tab sees the numbers in the order of the frames. A call whose tab was replaced or
// closed while it waited for its turn fails as if it had been waiting, with no number.
std::expected<std::int64_t, error> enlist(hub& h, const tabConn& tab, const std::shared_ptr<replySlot>& slot)
    QMCP_REQUIRES(tab.writeTurn()) QMCP_EXCLUDES(h.mu) {
  platform::lockGuard hold(h.mu);
  if (h.page.get() != &tab) return std::unexpected(error{std::string(h.page ? tookOverText : closedText)});
  const std::int64_t id = ++h.nextCall;
  slot->deadline = std::chrono::steady_clock::now() + h.limits.call;
  h.waiting.emplace(id, slot);
  wakeWatcherLocked(h);
  return id;
}

// {"id":N,"tool":"command","args": to be followed by the arguments and "}", in `out`.
void writeCallHead(std::string& out, std::int64_t id, std::string_view command) {
  std::array<char, 24> digits{};
  const char* end = std::to_chars(digits.data(), digits.data() + digits.size(), id).ptr;
  const std::string_view number(digits.data(), static_cast<std::size_t>(end - digits.data()));
  out.clear();
  out.reserve(32 + command.size());
  out += R"({"id":)";
  out += number;
  out += R"(,"tool":)";
  json::appendString(out, command);
  out += R"(,"args":)";
}

std::string callHead(std::int64_t id, std::string_view command) {
  std::string head;
  writeCallHead(head, id, command);
  return head;
}

}  // namespace

// The older tab is told to go by its own thread: attach only stops its reading, and
// the older tab's detach then sends the close frame and its handler closes the
// connection. So a write stuck on the older tab, or a full socket buffer, never holds
// up the newer tab, which attach's caller reads next.
void attach(hub& h, std::shared_ptr<tabConn> tab) {
  std::shared_ptr<tabConn> old;
  waitingTable orphans;
  {
    platform::lockGuard hold(h.mu);
    old = std::exchange(h.page, std::move(tab));
    if (old) orphans = takeWaitingLocked(h);
  }
  if (!old) return;
  old->stopReading();
  failAll(orphans, tookOverText);
}

void detach(hub& h, const std::shared_ptr<tabConn>& tab) {
  bool current = false;
  waitingTable orphans;
  {
    platform::lockGuard hold(h.mu);
    current = h.page == tab;
    if (current) {
      h.page.reset();
      orphans = takeWaitingLocked(h);
    }
  }
  if (!current) {
    // Taken over: its calls were failed then, and nothing is logged. It hears why the
    // link ends (a write error is ignored); its handler closes the connection next.
    (void)tab->sendClose(std::string_view(reinterpret_cast<const char*>(closeNormal), 2));
    return;
  }
  failAll(orphans, closedText);
  if (h.log) h.log("tab disconnected");
}

std::shared_ptr<tabConn> currentPage(hub& h) {
  platform::lockGuard hold(h.mu);
  return h.page;
}

std::string tabInfo(const tabConn& tab) {
  std::string info = tab.info();
  return info.empty() ? std::string("null") : info;
}

namespace {

// The members of a message from the tab that say what it is: raw values, each empty
// when the message has none.
struct messageParts {
  json::raw type, info, id, ok, result, error;
};

// Acts on a message that was valid JSON and an object: a hello is stored and logged; a
// reply answers its waiting call, through `success` when it succeeded. Anything else,
// and a reply to no waiting call, is ignored.
template <class Success>
void onMessageParts(hub& h, tabConn& tab, const messageParts& m, answerBatch* reader, Success success) {
  if (m.type == R"("hello")") {
    const json::raw info = json::truthy(m.info) ? m.info : json::raw("{}");
    tab.setInfo(info);
    // The page's own words: a few hundred bytes of them, whatever it sent.
    const json::raw start = info.substr(0, std::min<std::size_t>(info.size(), 4 * text::peerTextBytes));
    std::string compact;
    json::appendCompact(compact, start);
    std::string line = "tab connected ";
    text::appendPeerText(line, compact, text::peerTextBytes, compact.size() + (info.size() - start.size()));
    if (h.log) h.log(line);
    return;
  }
  auto id = callNumber(m.id);
  if (!id) return;
  std::shared_ptr<replySlot> slot;
  {
    platform::lockGuard hold(h.mu);
    auto it = h.waiting.find(*id);
    if (it == h.waiting.end()) return;
    slot = std::move(it->second);
    h.waiting.erase(it);
  }
  if (json::truthy(m.ok)) return slot->put(success(*slot), reader);
  slot->put(std::unexpected(error{json::truthy(m.error) ? json::jsString(m.error) : std::string("failed")}), reader);
}

// The top-level members a streamed message is read for, and how much of each is kept:
// enough for any id, flag or text the program acts on.
constexpr std::size_t keepSmall = 64;
constexpr std::size_t keepText = 1 << 20;
const std::vector<json::wantedMember> topMembers = {
    {.name = "type", .keep = keepSmall}, {.name = "info", .keep = keepText},  {.name = "id", .keep = keepSmall},
    {.name = "ok", .keep = keepText},    {.name = "error", .keep = keepText},
};

// Reads a reply as it arrives for a call that takes its result as a stream: the
// members of "result" that the stream wants go to it as they come; the others the
// program acts on are kept, and the whole is judged as onPageMessage would judge it
// once it has ended.
class replyReader final : public tabConn::messageStream {
 public:
  replyReader(hub& links, tabConn& from, std::int64_t call, std::shared_ptr<replyStream> to, answerBatch* held)
      : h(links),
        tab(from),
        id(call),
        batch(held),
        stream(std::move(to)),
        nested(stream->wanted()),
        reader(wantedMembers(), onEvent()) {}

  void piece(std::string_view bytes) override { reader.feed(bytes); }

  void end() override {
    if (!reader.finish()) return;  // not JSON: ignored, as it would be whole
    auto top = [&](std::size_t i) { return reader.lastOccurrence(i) ? reader.value(i) : json::raw(); };
    const messageParts m{.type = top(0), .info = top(1), .id = top(2), .ok = top(3), .error = top(4)};
    // The first id said which call's stream to read into; a later id naming another
    // call would have needed the result that went to the stream, so the message is
    // then not taken as a reply at all.
    if (m.type != R"("hello")" && callNumber(m.id) != id) return;
    onMessageParts(h, tab, m, batch, [&](replySlot&) -> std::expected<reply, error> {
      std::vector<std::size_t> last(nested.size());
      for (std::size_t i = 0; i < nested.size(); ++i) last[i] = reader.lastOccurrence(topMembers.size() + i);
      stream->finish(last);
      return reply{.streamed = true};
    });
  }

 private:
  std::vector<json::wantedMember> wantedMembers() const {
    std::vector<json::wantedMember> all = topMembers;
    for (auto member : nested) {
      member.parent = "result";
      all.push_back(member);
    }
    return all;
  }

  json::pushReader::listener onEvent() {
    return [this](const json::memberEvent& e) {
      if (e.member < topMembers.size()) return;
      json::memberEvent forwarded = e;
      forwarded.member -= topMembers.size();
      stream->onEvent(forwarded);
    };
  }

  hub& h;
  tabConn& tab;
  const std::int64_t id;  // the call the message answers, by its first id
  answerBatch* batch;     // the tab reader's, which the answer is handed
  std::shared_ptr<replyStream> stream;
  std::vector<json::wantedMember> nested;
  json::pushReader reader;
};

}  // namespace

void onPageMessage(hub& h, tabConn& tab, json::padded&& message, answerBatch* reader) {
  // The reply keeps the whole message alive, so its result is read in place.
  auto kept = std::make_shared<const json::padded>(std::move(message));
  const json::raw text = kept->view();
  auto fields = json::validMembers(text);
  if (!fields) return;
  const messageParts m{.type = json::member(*fields, "type"),
                       .info = json::member(*fields, "info"),
                       .id = json::member(*fields, "id"),
                       .ok = json::member(*fields, "ok"),
                       .result = json::member(*fields, "result"),
                       .error = json::member(*fields, "error")};
  onMessageParts(h, tab, m, reader,
                 [&](replySlot&) -> std::expected<reply, error> { return reply{.message = kept, .result = m.result}; });
}

std::unique_ptr<tabConn::messageStream> offerStream(hub& h, tabConn& tab, std::string_view first, answerBatch* reader) {
  // The call the message answers, when its first "id" comes within these bytes.
  std::optional<std::int64_t> id;
  json::pushReader peek({{.name = "id", .keep = keepSmall}}, [&id](const json::memberEvent& e) {
    if (e.kind == json::memberEventKind::value && !id) id = callNumber(e.bytes);
  });
  peek.feed(first);
  if (!id) return nullptr;
  std::shared_ptr<replyStream> stream;
  {
    platform::lockGuard hold(h.mu);
    if (auto it = h.waiting.find(*id); it != h.waiting.end()) stream = it->second->stream;
  }
  if (!stream) return nullptr;
  return std::make_unique<replyReader>(h, tab, *id, std::move(stream), reader);
}

namespace {

std::shared_ptr<replySlot> newSlot(std::string_view command, replyFunc then, std::shared_ptr<replyStream> stream) {
  auto slot = std::make_shared<replySlot>();
  slot->command = command;
  slot->then = std::move(then);
  slot->stream = std::move(stream);
  return slot;
}

// Numbers the call of `slot` now that its frame's turn has come, and has `write` write
// its message (given the part before the arguments). A frame that cannot be written
// closes the tab: its reader ends and detach answers the call.
template <class Write>
void writeCall(hub& h, tabConn& tab, const std::shared_ptr<replySlot>& slot, tabConn::turn& turn, Write& write)
    QMCP_REQUIRES(tab.writeTurn()) QMCP_EXCLUDES(h.mu) {
  auto id = enlist(h, tab, slot);
  if (!id) return slot->put(std::unexpected(id.error()));
  if (!write(turn, callHead(*id, slot->command))) tab.close();
}

// Writes a call in the caller's own turn and waits for the answer, the loss of the tab
// or the watcher's time-out.
template <class Send>
std::expected<reply, error> callAndWait(hub& h, std::string_view command, Send send,
                                        std::shared_ptr<replyStream> stream = {}) {
  auto tab = currentPage(h);
  if (!tab) return std::unexpected(error{std::string(notConnectedText)});
  auto slot = newSlot(command, {}, std::move(stream));
  {
    tabConn::turn turn(*tab);
    writeCall(h, *tab, slot, turn, send);
  }
  std::unique_lock hold(slot->mu);
  slot->filled.wait(hold, [&] { return slot->answer.has_value(); });
  return std::move(*slot->answer);  // NOLINT(bugprone-unchecked-optional-access): the wait is for a value
}

}  // namespace

std::expected<reply, error> callPage(hub& h, std::string_view command, std::string_view args) {
  if (args.empty()) args = "{}";
  return callAndWait(h, command, [&](tabConn::turn& turn, std::string_view head) {
    const std::string_view parts[] = {head, args, "}"};  // in parts: large arguments are not copied
    return turn.send(opcode::text, parts).has_value();
  });
}

std::expected<reply, error> callPage(hub& h, std::string_view command, std::string_view args,
                                     std::shared_ptr<replyStream> stream) {
  if (args.empty()) args = "{}";
  return callAndWait(
      h, command,
      [&](tabConn::turn& turn, std::string_view head) {
        const std::string_view parts[] = {head, args, "}"};
        return turn.send(opcode::text, parts).has_value();
      },
      std::move(stream));
}

std::expected<reply, error> callPage(hub& h, std::string_view command, const madeArgs& args) {
  return callAndWait(h, command, [&](tabConn::turn& turn, std::string_view head) {
    const std::string_view before[] = {head, args.head};
    const std::string_view after[] = {args.tail, "}"};
    return turn.send(opcode::text, before, args.body, after).has_value();
  });
}

void callBatch::send() {
  if (!turn) return;
  auto to = std::exchange(tab, nullptr);
  std::optional<tabConn::turn> held = std::exchange(turn, std::nullopt);
  // Almost always the socket takes them at once. When it has no room (the tab is not
  // reading), the frames, numbered and begun, are finished on a worker thread with
  // the turn, so this thread never waits for the tab.
  const std::string_view whole = frames;
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): it was held, checked above
  auto took = held->sendFramesNow(std::span(&whole, 1));
  if (!took || *took == frames.size()) {
    emptyFrames();
    if (!took) to->close();  // its reader ends and detach answers
    return;
  }
  std::string bytes = std::exchange(frames, {});
  bytes.erase(0, *took);
  struct unfinished {
    std::shared_ptr<tabConn> tab;
    std::optional<tabConn::turn> turn;
    std::string rest;
    void finish() {
      const std::string_view left = rest;
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): made with the batch's turn
      if (!turn->sendFrames(std::span(&left, 1))) tab->close();
    }
  };
  auto job = std::make_shared<unfinished>(unfinished{std::move(to), std::move(held), std::move(bytes)});
  // No thread to be had: the tab is closed rather than written to here, where nothing
  // may wait for it. Its reader then ends, and detach fails the calls waiting on it.
  if (!platform::startTask([job] { job->finish(); })) job->tab->close();
}

void callBatch::emptyFrames() {
  if (frames.capacity() > keptRoom) frames = {};
  frames.clear();
}

// callPageNow's work, leaving `slot` to the caller when the call cannot go out at once.
bool tryNow(hub& h, std::string_view args, const std::shared_ptr<replySlot>& slot, callBatch& batch) {
  if (args.empty()) args = "{}";
  auto tab = currentPage(h);
  if (!tab) {
    slot->put(std::unexpected(error{std::string(notConnectedText)}), batch.answers);
    return true;
  }
  if (batch.tab != tab) batch.send();
  if (!batch.turn) {
    if (tab->hasQueued()) return false;  // it would overtake the calls that wait for their turn
    auto turn = tab->turnNow();
    if (!turn) return false;  // nothing numbered and nothing sent: the caller goes the general way
    batch.turn.emplace(std::move(*turn));
    batch.tab = tab;
  }
  tab->holdsTurn();  // through batch.turn
  auto id = enlist(h, *tab, slot);
  if (!id) {
    if (batch.frames.empty()) {
      batch.turn.reset();
      batch.tab.reset();
    }
    slot->put(std::unexpected(id.error()), batch.answers);
    return true;
  }
  std::string& head = batch.head;
  writeCallHead(head, *id, slot->command);
  const std::size_t payload = head.size() + args.size() + 1;
  const frameHead frame = encodeHead(opcode::text, payload);
  batch.frames.reserve(batch.frames.size() + frame.size + payload);
  batch.frames += frame.view();
  batch.frames += head;
  batch.frames += args;
  batch.frames += '}';
  return true;
}

bool callPageNow(hub& h, std::string_view command, std::string_view args, replyFunc then, callBatch& batch,
                 std::shared_ptr<replyStream> stream) {
  return tryNow(h, args, newSlot(command, std::move(then), std::move(stream)), batch);
}

namespace {

// Queues the call of `slot` on the current tab, to be numbered and written in its turn.
void queueCall(hub& h, const std::shared_ptr<replySlot>& slot, frameWriter write) {
  auto tab = currentPage(h);
  if (!tab) return slot->put(std::unexpected(error{std::string(notConnectedText)}));
  auto job = [&h, tab, slot, write = std::move(write)](tabConn::turn& turn) {
    tab->holdsTurn();  // the queue's worker holds it for this job
    writeCall(h, *tab, slot, turn, write);
  };
  if (auto queued = inTurn(tab, std::move(job)); !queued)
    slot->put(std::unexpected(error{std::string(platform::noThreadText) + queued.error().text}));
}

// Writes a call whose arguments are `args`, kept until then.
frameWriter argumentsWriter(std::string args) {
  return [args = std::move(args)](tabConn::turn& turn, std::string_view head) {
    const std::string_view parts[] = {head, args, "}"};  // in parts: large arguments are not copied
    return turn.send(opcode::text, parts).has_value();
  };
}

}  // namespace

void callPageLater(hub& h, std::string_view command, frameWriter write, replyFunc then,
                   std::shared_ptr<replyStream> stream) {
  queueCall(h, newSlot(command, std::move(then), std::move(stream)), std::move(write));
}

void startCall(hub& h, std::string_view command, std::string_view args, replyFunc then, callBatch& batch,
               std::shared_ptr<replyStream> stream) {
  auto slot = newSlot(command, std::move(then), std::move(stream));
  if (tryNow(h, args, slot, batch)) return;
  queueCall(h, slot, argumentsWriter(std::string(args.empty() ? "{}" : args)));
  // The analyzer loses the writer's target in std::function's manager and takes it as leaked.
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
}

bool callPageNow(hub& h, std::string_view command, std::string_view args, replyFunc then) {
  callBatch alone;
  return callPageNow(h, command, args, std::move(then), alone);
}

}  // namespace qmcp::link
