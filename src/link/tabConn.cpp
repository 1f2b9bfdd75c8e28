// link/tabConn.cpp: sending frames to a tab and reading its messages.
#include "link/tabConn.hpp"

#include <algorithm>
#include <vector>

#include "link/frames.hpp"
#include "platform/systemError.hpp"

namespace qmcp::link {

namespace {
// Reads smaller than this go through the read buffer; a payload at least this long
// is read straight into its place.
constexpr std::size_t readBufferSize = 64 << 10;

// The end of the stream inside a frame or a fragmented message is cut short.
error readFailed(error e, const frameDecoder& decoder) {
  if (e.text == platform::endOfStreamText && !decoder.atBoundary()) return error{std::string(platform::cutShortText)};
  return e;
}
}  // namespace

std::expected<platform::socketHandle, error> offTheLoop(boost::asio::ip::tcp::socket& sock) {
  boost::system::error_code ec;
  sock.non_blocking(false, ec);
  sock.native_non_blocking(false, ec);
  if (ec) return std::unexpected(error{platform::asReason(ec.message())});
  const auto released = sock.release(ec);
  if (!ec) return released;
  // Windows cannot always untie a socket from the loop's completion port (Wine never
  // can): a second handle, which the loop never knew, serves instead.
  auto copy = platform::duplicateSocket(sock.native_handle());
  sock.close(ec);
  return copy;
}

tabConn::tabConn(platform::socketHandle socket, std::string behindHead, const linkLimits& limits)
    : sock(socket), early(std::move(behindHead)), writeLimit(limits.call), messageLimit(limits.message) {}

tabConn::~tabConn() { platform::closeSocket(sock); }

namespace {
// The frame's head followed by its payload's parts.
std::vector<std::string_view> framed(const frameHead& head, std::span<const std::string_view> parts) {
  std::vector<std::string_view> all;
  all.reserve(parts.size() + 1);
  all.push_back(head.view());
  all.insert(all.end(), parts.begin(), parts.end());
  return all;
}

std::uint64_t totalSize(std::span<const std::string_view> parts) {
  std::uint64_t length = 0;
  for (auto part : parts) length += part.size();
  return length;
}
}  // namespace

std::optional<tabConn::turn> tabConn::turnNow() {
  if (!wmu.try_acquire()) return std::nullopt;
  return turn(*this, std::adopt_lock);
}

std::expected<void, error> tabConn::turn::send(std::uint8_t op, std::span<const std::string_view> parts) {
  const frameHead head = encodeHead(op, totalSize(parts));
  return platform::sendAll(tab->sock, framed(head, parts), platform::clock::now() + tab->writeLimit);
}

std::expected<void, error> tabConn::turn::sendFrames(std::span<const std::string_view> frames) {
  return platform::sendAll(tab->sock, frames, platform::clock::now() + tab->writeLimit);
}

std::expected<std::size_t, error> tabConn::turn::sendFramesNow(std::span<const std::string_view> frames) {
  return platform::sendNow(tab->sock, frames);
}

std::expected<void, error> tabConn::turn::send(std::uint8_t op, std::span<const std::string_view> before,
                                               const madePart& made, std::span<const std::string_view> after) {
  constexpr std::uint64_t pieceSize = 1 << 20;
  const frameHead head = encodeHead(op, totalSize(before) + made.size + totalSize(after));
  std::string piece(static_cast<std::size_t>(std::min(made.size, pieceSize)), '\0');

  const platform::socketHandle fd = tab->sock;
  const auto deadline = platform::clock::now() + tab->writeLimit;
  if (auto sent = platform::sendAll(fd, framed(head, before), deadline); !sent) return sent;
  for (std::uint64_t left = made.size; left > 0;) {
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    const std::size_t n = made.fill(std::span(piece.data(), room));
    if (n == 0 || n > room) return std::unexpected(error{"the message ended before its length"});
    const std::string_view filled(piece.data(), n);
    if (auto sent = platform::sendAll(fd, std::span(&filled, 1), deadline); !sent) return sent;
    left -= n;
  }
  return platform::sendAll(fd, after, deadline);
}

error tabConn::readMessages(const deliverFunc& deliver, const streamOffer& offer, const std::function<void()>& idle) {
  const platform::socketHandle fd = sock;
  frameDecoder decoder(messageLimit);
  // Bytes read but not yet decoded: first those that came behind the request head.
  std::string buffer = std::move(early);
  buffer.reserve(readBufferSize);
  std::string_view unread = buffer;
  std::unique_ptr<messageStream> stream;  // the message being streamed, if one is
  bool offered = false;                   // the message still arriving was offered

  for (;;) {
    auto happened = frameDecoder::event::needMore;
    if (unread.empty() && idle) idle();  // all that was read is handled
    if (!unread.empty()) {
      happened = decoder.feed(unread);
    } else if (auto room = decoder.space(); room.size() >= readBufferSize) {
      auto n = platform::receive(fd, room, std::nullopt, &stop);
      if (!n) return readFailed(n.error(), decoder);
      happened = decoder.filled(*n);
    } else {
      buffer.resize(std::max(buffer.capacity(), readBufferSize));
      auto n = platform::receive(fd, buffer, std::nullopt, &stop);
      if (!n) return readFailed(n.error(), decoder);
      unread = std::string_view(buffer).substr(0, *n);
      continue;
    }

    switch (happened) {
      case frameDecoder::event::needMore:
        if (offer && !offered && decoder.pendingBytes().size() >= streamAbove) {
          offered = true;
          const std::string_view first = decoder.pendingBytes();
          if ((stream = offer(first))) {
            stream->piece(first);
            decoder.divert([&stream](std::string_view bytes) { stream->piece(bytes); });
          }
        }
        break;
      case frameDecoder::event::message:
        offered = false;
        if (stream) {
          (void)decoder.takeMessage();
          stream->end();
          stream.reset();
        } else {
          deliver(decoder.takeMessage());
        }
        break;
      case frameDecoder::event::ping: (void)send(opcode::pong, decoder.control()); break;
      case frameDecoder::event::close: {
        // Echo the status code, not the reason.
        const auto payload = decoder.control();
        (void)sendClose(payload.substr(0, std::min<std::size_t>(payload.size(), 2)));
        return error{std::string(platform::endOfStreamText)};
      }
      case frameDecoder::event::failed: return error{std::string(decoder.failure())};
    }
  }
}

std::expected<void, error> inTurn(const std::shared_ptr<tabConn>& tab, tabConn::turnJob job) {
  return platform::queueTask(tab->turns, [tab, job = std::move(job)] {
    tabConn::turn mine(*tab);
    job(mine);
  });
}

bool tabConn::hasQueued() const { return turns->busy(); }

std::expected<void, error> tabConn::sendClose(std::string_view payload) {
  if (closeSent.exchange(true)) return {};
  return send(opcode::close, payload);
}

void tabConn::close() { platform::shutBoth(sock); }

void tabConn::stopReading() {
  if (stop.valid()) stop.raise();
  else platform::shutRead(sock);  // out of descriptors: the reader still ends, less gently
}

void tabConn::closeGently(platform::clock::time_point deadline) { platform::closeGently(sock, deadline); }

std::string tabConn::info() const {
  std::lock_guard hold(infoMu);
  return helloInfo;
}

void tabConn::setInfo(std::string_view info) {
  std::lock_guard hold(infoMu);
  helloInfo = info;
}

}  // namespace qmcp::link
