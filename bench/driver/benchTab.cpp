// bench/driver/benchTab.cpp: the benchmarks' native tab.
#include "benchTab.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qmcp::bench {

namespace {

constexpr std::array<unsigned char, 4> maskKey = {0x5a, 0x3c, 0x9e, 0x71};
constexpr std::size_t idWidth = 20;  // digits and padding after {"id":
constexpr std::string_view idOpen = R"({"id":)";
constexpr std::size_t inboxSize = 256 << 10;

void maskAt(char* p, std::size_t n, std::size_t offset) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<char>(p[i] ^ maskKey[(offset + i) & 3]);
}

}  // namespace

bytes::~bytes() {
  if (buf) ::munmap(buf, cap);
}

void bytes::reserve(std::size_t n) {
  if (n <= cap) return;
  const std::size_t grown = std::max(n, cap + cap / 2);
  void* next = ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (next == MAP_FAILED) throw std::bad_alloc();
  (void)::madvise(next, grown, MADV_HUGEPAGE);
  std::memset(next, 0, grown);
  if (used) std::memcpy(next, buf, used);
  if (buf) ::munmap(buf, cap);
  buf = static_cast<char*>(next);
  cap = grown;
}

void bytes::append(std::string_view s) {
  reserve(used + s.size());
  std::memcpy(buf + used, s.data(), s.size());
  used += s.size();
}

benchTab::benchTab() {
  prepare(small, R"({"layers":[]})");
  prepare(chosen, R"({"layers":[]})");
}

void benchTab::setResult(std::string_view result) { prepare(chosen, result); }

void benchTab::prepare(prepared& p, std::string_view result) {
  constexpr std::string_view okPart = R"(,"ok":true,"result":)";
  p.tail.clear();
  p.tail.reserve(okPart.size() + result.size() + 1);
  p.tail.append(okPart);
  p.tail.append(result);
  p.tail.append("}");
  p.payloadSize = idOpen.size() + idWidth + p.tail.size();
  maskAt(p.tail.data(), p.tail.size(), idOpen.size() + idWidth);

  p.head.clear();
  p.head += static_cast<char>(0x81);
  const std::uint64_t n = p.payloadSize;
  if (n < 126) {
    p.head += static_cast<char>(0x80 | n);
  } else if (n <= 0xffff) {
    p.head += static_cast<char>(0x80 | 126);
    p.head += static_cast<char>(n >> 8);
    p.head += static_cast<char>(n);
  } else {
    p.head += static_cast<char>(0x80 | 127);
    for (int i = 0; i < 8; ++i) p.head += static_cast<char>(n >> (56 - 8 * i));
  }
  p.head.append(reinterpret_cast<const char*>(maskKey.data()), 4);
}

bool benchTab::sendAll(const std::string_view* parts, std::size_t n) {
  std::array<iovec, 8> iov{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!parts[i].empty()) iov[count++] = {const_cast<char*>(parts[i].data()), parts[i].size()};
  iovec* at = iov.data();
  while (count > 0) {
    const ssize_t w = ::writev(fd, at, static_cast<int>(std::min<std::size_t>(count, IOV_MAX)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    auto left = static_cast<std::size_t>(w);
    while (count > 0 && left >= at->iov_len) {
      left -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + left;
      at->iov_len -= left;
    }
  }
  return true;
}

bool benchTab::fillSome() {
  if (inboxAt == inbox.size()) {
    inbox.clear();
    inboxAt = 0;
  } else if (inboxAt > inboxSize / 2) {
    const std::size_t left = inbox.size() - inboxAt;
    std::memmove(inbox.data(), inbox.data() + inboxAt, left);
    inbox.resize(left);
    inboxAt = 0;
  }
  const std::size_t have = inbox.size();
  inbox.reserve(std::max(have + 4096, inboxSize));
  for (;;) {
    const ssize_t r = ::recv(fd, inbox.data() + have, inboxSize - have > 4096 ? inboxSize - have : 4096, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    inbox.resize(have + static_cast<std::size_t>(r));
    return true;
  }
}

// Takes `n` bytes: first what the inbox holds, then straight from the socket.
bool benchTab::recvExact(char* into, std::size_t n) {
  const std::size_t buffered = std::min(n, inbox.size() - inboxAt);
  std::memcpy(into, inbox.data() + inboxAt, buffered);
  inboxAt += buffered;
  std::size_t got = buffered;
  while (got < n) {
    const ssize_t r = ::recv(fd, into + got, n - got, MSG_WAITALL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool benchTab::link(std::uint16_t port, std::string_view token) {
  unlink();
  reason.clear();
  maxIn = 0;
  maxOut = 0;
  calls = 0;
  armed = false;
  inbox.clear();
  inboxAt = 0;
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    reason = std::string("connect: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  const std::string request = "GET /link?t=" + std::string(token) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\nOrigin: https://quillomere.app\r\n\r\n";
  const std::string_view parts[] = {request};
  if (!sendAll(parts, 1)) {
    reason = "cannot send the upgrade request";
    return false;
  }
  std::size_t end;
  while ((end = inbox.view().find("\r\n\r\n")) == std::string_view::npos)
    if (!fillSome()) {
      reason = "the server closed before answering the upgrade";
      return false;
    }
  const std::string_view answer = inbox.view().substr(0, end);
  if (!answer.starts_with("HTTP/1.1 101")) {
    reason = "upgrade refused: " + std::string(answer.substr(0, answer.find('\r')));
    return false;
  }
  inboxAt = end + 4;

  std::string hello = R"({"type":"hello","info":{"app":"bench","version":"1"}})";
  std::string frame;
  frame += static_cast<char>(0x81);
  frame += static_cast<char>(0x80 | hello.size());
  frame.append(reinterpret_cast<const char*>(maskKey.data()), 4);
  maskAt(hello.data(), hello.size(), 0);
  frame += hello;
  const std::string_view helloParts[] = {frame};
  if (!sendAll(helloParts, 1)) {
    reason = "cannot send hello";
    return false;
  }
  serving = std::thread([this] { serve(); });
  return true;
}

void benchTab::unlink() {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (serving.joinable()) serving.join();
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void benchTab::serve() {
  std::array<char, idOpen.size() + idWidth> front{};
  for (;;) {
    // Frame head: 2 bytes, then 0, 2 or 8 bytes of length (the server never masks).
    while (inbox.size() - inboxAt < 2)
      if (!fillSome()) return;
    const auto* h = reinterpret_cast<const unsigned char*>(inbox.data() + inboxAt);
    const unsigned op = h[0] & 0x0f;
    std::uint64_t n = h[1] & 0x7f;
    const std::size_t extra = n == 126 ? 2 : n == 127 ? 8 : 0;
    while (inbox.size() - inboxAt < 2 + extra)
      if (!fillSome()) return;
    h = reinterpret_cast<const unsigned char*>(inbox.data() + inboxAt);
    if (extra) {
      n = 0;
      for (std::size_t i = 0; i < extra; ++i) n = n << 8 | h[2 + i];
    }
    inboxAt += 2 + extra;

    // The payload: in the inbox when it fits there, else read straight into `message`.
    std::string_view payload;
    if (n <= inboxSize / 4) {
      while (inbox.size() - inboxAt < n)
        if (!fillSome()) return;
      payload = {inbox.data() + inboxAt, static_cast<std::size_t>(n)};
      inboxAt += n;
    } else {
      message.resize(n);
      if (!recvExact(message.data(), n)) return;
      payload = message.view();
    }
    if (op == 8) return;
    if (op != 1) continue;
    if (payload.size() > maxIn) maxIn = payload.size();

    // The call number right after {"id":
    if (!payload.starts_with(idOpen)) continue;
    std::size_t at = idOpen.size(), digits = 0;
    while (at + digits < payload.size() && digits < idWidth && payload[at + digits] >= '0' &&
           payload[at + digits] <= '9')
      ++digits;
    if (digits == 0 || digits == idWidth) continue;
    std::memcpy(front.data(), idOpen.data(), idOpen.size());
    std::memcpy(front.data() + idOpen.size(), payload.data() + at, digits);
    std::memset(front.data() + idOpen.size() + digits, ' ', idWidth - digits);
    maskAt(front.data(), front.size(), 0);
    const prepared& r = armed ? chosen : small;
    const std::string_view parts[] = {r.head, {front.data(), front.size()}, r.tail.view()};
    if (!sendAll(parts, 3)) return;
    if (r.payloadSize > maxOut) maxOut = r.payloadSize;
    ++calls;
  }
}

}  // namespace qmcp::bench
