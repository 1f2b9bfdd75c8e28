// link/frames.cpp: the frame codec: heads of sent frames, and the decoder of the
// tab's masked frames.
#include "link/frames.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/memory.hpp"

namespace qmcp::link {

frameHead encodeHead(std::uint8_t op, std::uint64_t length) {
  frameHead h;
  h.bytes[0] = static_cast<unsigned char>(0x80 | (op & 0x0f));
  if (length < 126) {
    h.bytes[1] = static_cast<unsigned char>(length);
    h.size = 2;
  } else if (length <= 0xffff) {
    h.bytes[1] = 126;
    h.bytes[2] = static_cast<unsigned char>(length >> 8);
    h.bytes[3] = static_cast<unsigned char>(length);
    h.size = 4;
  } else {
    h.bytes[1] = 127;
    for (int i = 0; i < 8; ++i) h.bytes[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
    h.size = 10;
  }
  return h;
}

namespace {

// XORs `n` bytes at `p` with the masking key, `offset` being the position of p[0]
// within the payload. Eight bytes at a time where it can.
void unmask(char* p, std::size_t n, std::uint64_t offset, const std::array<unsigned char, 4>& key) {
  std::size_t i = 0;
  // Bytes until the key lines up with position 0 modulo 4.
  for (; i < n && (offset + i) % 4 != 0; ++i) p[i] = static_cast<char>(p[i] ^ key[(offset + i) % 4]);
  unsigned char wide[8];
  for (int k = 0; k < 8; ++k) wide[k] = key[k % 4];
  std::uint64_t w;
  std::memcpy(&w, wide, 8);
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= w;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ key[(offset + i) % 4]);
}

}  // namespace

std::span<char> frameDecoder::space() {
  switch (at) {
    case state::head: return {reinterpret_cast<char*>(head.data()) + headHave, headNeed - headHave};
    case state::payload:
      if (target == piece.data())
        return {target, static_cast<std::size_t>(std::min<std::uint64_t>(length - done, piece.size()))};
      return {target + done, static_cast<std::size_t>(length - done)};
    case state::done: break;
  }
  return {};
}

frameDecoder::event frameDecoder::filled(std::size_t n) {
  if (n == 0) return at == state::done ? event::failed : event::needMore;
  if (at == state::head) {
    headHave += n;
    return headHave < headNeed ? event::needMore : headFilled();
  }
  if (at == state::payload) {
    if (target == piece.data()) {  // a diverted message: the piece goes on at once
      unmask(target, n, done, key);
      done += n;
      diverted(std::string_view(target, n));
    } else {
      unmask(target + done, n, done, key);
      done += n;
    }
    return done < length ? event::needMore : finishFrame();
  }
  return event::failed;
}

frameDecoder::event frameDecoder::feed(std::string_view& in) {
  while (!in.empty()) {
    auto room = space();
    if (room.empty()) return event::failed;
    const std::size_t n = std::min(room.size(), in.size());
    std::memcpy(room.data(), in.data(), n);
    in.remove_prefix(n);
    if (auto e = filled(n); e != event::needMore) return e;
  }
  return event::needMore;
}

frameDecoder::event frameDecoder::headFilled() {
  const unsigned code = head[1] & 0x7f;
  const std::size_t extra = code == 126 ? 2 : code == 127 ? 8 : 0;
  if (headHave == 2 && !(head[1] & 0x80)) return fail(unmaskedFrameText);
  if (headHave < 2 + extra) {  // the extended length comes next
    headNeed = 2 + extra;
    return event::needMore;
  }
  if (headHave == 2 + extra) {  // the length is known: judge it before anything else
    length = code;
    if (extra) {
      length = 0;
      for (std::size_t i = 0; i < extra; ++i) length = length << 8 | head[2 + i];
    }
    if (length > limit || messageSize + length > limit) return fail(messageTooLargeText);
    headNeed = 2 + extra + 4;
    return event::needMore;
  }
  std::memcpy(key.data(), head.data() + 2 + extra, 4);
  return startPayload();
}

frameDecoder::event frameDecoder::startPayload() {
  const unsigned op = head[0] & 0x0f;
  const auto n = static_cast<std::size_t>(length);
  if (op == opcode::close || op == opcode::ping || op == opcode::pong) {
    ctrl.clear();
    ctrl.shrink_to_fit();
    platform::growUninitialised(ctrl, n);
    target = ctrl.data();
  } else if (diverted) {
    if (piece.size() < std::min(n, pieceSize)) platform::growUninitialised(piece, std::min(n, pieceSize));
    target = piece.data();
  } else {
    std::string& bytes = pending.bytes();
    const std::size_t need = messageSize + n;
    if (need + json::padding > bytes.capacity()) {
      // A message of one frame gets exactly its size; later fragments grow it
      // geometrically, up to the limit, so many small fragments stay linear.
      std::size_t want = need;
      if (messageSize > 0) want = std::max<std::size_t>(need, std::min<std::uint64_t>(2 * bytes.capacity(), limit));
      pending.reserve(want);
    }
    platform::growUninitialised(bytes, need);
    target = bytes.data() + messageSize;
  }
  done = 0;
  at = state::payload;
  return length == 0 ? finishFrame() : event::needMore;
}

frameDecoder::event frameDecoder::finishFrame() {
  const unsigned op = head[0] & 0x0f;
  const bool fin = head[0] & 0x80;
  at = state::head;
  headHave = 0;
  headNeed = 2;
  if (op == opcode::close) {
    at = state::done;
    return event::close;
  }
  if (op == opcode::ping) return event::ping;
  if (op == opcode::pong) return event::needMore;
  messageSize += static_cast<std::size_t>(length);
  return fin ? event::message : event::needMore;
}

frameDecoder::event frameDecoder::fail(std::string_view text) {
  why = text;
  at = state::done;
  return event::failed;
}

json::padded frameDecoder::takeMessage() {
  json::padded out = std::move(pending);
  // Left without room of its own: the next message's first frame sizes it, once.
  pending.bytes().clear();
  messageSize = 0;
  diverted = nullptr;
  return out;
}

std::string_view frameDecoder::pendingBytes() const {
  const bool dataPayload = at == state::payload && target != ctrl.data() && target != piece.data();
  return pending.view().substr(0, messageSize + (dataPayload ? static_cast<std::size_t>(done) : 0));
}

void frameDecoder::divert(pieceSink sink) {
  diverted = std::move(sink);
  const bool dataPayload = at == state::payload && target != ctrl.data() && target != piece.data();
  pending = json::padded();
  if (!dataPayload) return;
  // The rest of the current frame goes through the piece buffer too.
  const auto left = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, pieceSize));
  if (piece.size() < left) platform::growUninitialised(piece, left);
  target = piece.data();
}

bool frameDecoder::atBoundary() const { return at == state::head && headHave == 0 && messageSize == 0; }

}  // namespace qmcp::link
