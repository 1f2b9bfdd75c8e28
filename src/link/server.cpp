// link/server.cpp: accepting link connections, reading their request heads, and
// running an accepted tab on its connection's thread for the rest of its life.
#include "link/server.hpp"

#include <chrono>
#include <string>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "link/handshake.hpp"
#include "link/pageCalls.hpp"
#include "link/socketIo.hpp"
#include "link/tabConn.hpp"

namespace qmcp::link {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Runs on the connection's own thread: the tab is linked exactly while this runs.
// A tab taken over is sent its close frame by detach; whatever the ending, the
// connection then ends gently, within limits.head, so the tab reads every frame sent
// to it before the end of the stream. finish() cuts that short: the connection is
// still among the linked ones until this returns.
void serveTab(bridge& b, const std::shared_ptr<tabConn>& tab) {
  attach(b, tab);
  (void)tab->readMessages([&](json::padded&& message) { onPageMessage(b, *tab, std::move(message)); });
  detach(b, tab);
  tab->closeGently(clock::now() + b.limits.head);
}

// Serves one connection: request heads one after another until one is refused, is
// accepted as a link, cannot be read, or asks to close. The socket is closed by the
// caller, or by the last holder of the tab it became.
void serveConnection(bridge& b, server& srv, std::uint64_t id, tcp::socket& sock) {
  const int fd = sock.native_handle();
  auto answer = [&](std::string_view text) {
    std::string_view part = text;
    return writeAll(fd, std::span(&part, 1), clock::now() + b.limits.call).has_value();
  };
  auto lastAnswer = [&](std::string_view text) {
    if (answer(text)) closeGently(fd, clock::now() + b.limits.head);
  };
  std::string buffer;  // bytes read and not yet parsed
  char chunk[4096];
  for (;;) {
    // One request head within limits.head, from the moment the server waits for it.
    const auto deadline = clock::now() + b.limits.head;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(b.limits.headBytes, UINT32_MAX)));
    std::size_t headSize = 0;  // bytes the parser has taken: the start line may go before the rest
    for (;;) {
      boost::system::error_code ec;
      if (buffer.size() > headSize)
        headSize += parser.put(boost::asio::buffer(buffer.data() + headSize, buffer.size() - headSize), ec);
      if (!ec && parser.is_header_done()) break;
      if (ec == http::error::header_limit || (ec == http::error::need_more && buffer.size() > b.limits.headBytes)) {
        lastAnswer(headTooLargeAnswer);
        return;
      }
      if (ec && ec != http::error::need_more) {
        lastAnswer(badRequestAnswer);
        return;
      }
      auto n = readSome(fd, chunk, deadline);
      if (!n) return;  // time-out, end or error: the connection just closes
      buffer.append(chunk, *n);
    }

    auto decided = judge(b, parser.get().base());
    if (decided.what == verdict::notFound) {
      if (!answer(notFoundAnswer)) return;
      if (!parser.is_done() || !parser.keep_alive()) return closeGently(fd, clock::now() + b.limits.head);
      buffer.erase(0, headSize);  // the next request on this connection
      continue;
    }
    if (decided.what == verdict::refused) {
      b.log(decided.logLine);
      lastAnswer(refusedAnswer);
      return;
    }

    // Accepted: the connection is the link's from here on.
    srv.handOver(id);
    if (!answer(switchingAnswer(decided.accept))) return;
    auto tab = std::make_shared<tabConn>(std::move(sock), buffer.substr(headSize), b.limits);
    serveTab(b, tab);
    srv.forget(id);  // before the tab's last holder may close its socket
    return;
  }
}

}  // namespace

boost::asio::io_context& ioContext() {
  static auto* io = new boost::asio::io_context;
  return *io;
}

server::server() : acceptor(ioContext()) {}

server::~server() {
  if (accepting.joinable()) {
    if (accepting.get_id() == std::this_thread::get_id())
      accepting.detach();
    else {
      stop();
      accepting.join();
    }
  }
}

std::expected<std::shared_ptr<server>, error> server::open(std::int64_t port) {
  const std::string where = "listen tcp 127.0.0.1:" + std::to_string(port) + ": ";
  if (port < 0 || port > 65535) return std::unexpected(error{where + "invalid port"});
  std::shared_ptr<server> srv(new server());
  const tcp::endpoint at(boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port));
  boost::system::error_code ec;
  if (srv->acceptor.open(at.protocol(), ec); ec) return std::unexpected(error{where + "socket: " + lowerFirst(ec.message())});
  (void)srv->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (srv->acceptor.bind(at, ec); ec) return std::unexpected(error{where + "bind: " + lowerFirst(ec.message())});
  if (srv->acceptor.listen(tcp::socket::max_listen_connections, ec); ec)
    return std::unexpected(error{where + "listen: " + lowerFirst(ec.message())});
  auto local = srv->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(error{where + "getsockname: " + lowerFirst(ec.message())});
  srv->bound = local.port();
  return srv;
}

void server::start(bridge& b) {
  accepting = std::thread([self = shared_from_this(), &b] { self->acceptLoop(b); });
}

void server::acceptLoop(bridge& b) {
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    tcp::socket sock(ioContext());
    boost::system::error_code ec;
    acceptor.accept(sock, ec);
    {
      std::lock_guard hold(mu);
      if (stopping) return;
    }
    if (ec) {
      // Out of descriptors or memory: wait a little and try again, as servers do.
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(1000));
      continue;
    }
    pause = std::chrono::milliseconds(5);
    sock.set_option(tcp::no_delay(true), ec);  // each frame leaves at once, not after an ACK
    std::uint64_t id = 0;
    {
      std::lock_guard hold(mu);
      id = ++lastId;
      inHttp.emplace(id, sock.native_handle());
      ++live;
    }
    try {
      std::thread([self = shared_from_this(), &b, id, s = std::move(sock)]() mutable {
        serveConnection(b, *self, id, s);
        self->forget(id);
        boost::system::error_code ignored;
        s.close(ignored);
        self->leave();
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the socket went into the lambda and is closed with it.
      forget(id);
      leave();
    }
  }
}

void server::handOver(std::uint64_t id) {
  std::lock_guard hold(mu);
  if (auto it = inHttp.find(id); it != inHttp.end()) {
    linked.emplace(id, it->second);
    inHttp.erase(it);
  }
}

void server::forget(std::uint64_t id) {
  std::lock_guard hold(mu);
  inHttp.erase(id);
  linked.erase(id);
}

void server::leave() {
  std::lock_guard hold(mu);
  --live;
  ended.notify_all();
}

void server::stop() {
  std::lock_guard hold(mu);
  if (!stopping) {
    stopping = true;
    shutDown(acceptor.native_handle());  // wakes the blocked accept
  }
  for (auto [id, fd] : inHttp) shutDown(fd);
}

void server::finish() {
  stop();
  if (accepting.joinable() && accepting.get_id() != std::this_thread::get_id()) accepting.join();
  std::unique_lock hold(mu);
  for (auto [id, fd] : linked) shutDown(fd);
  ended.wait(hold, [&] { return live == 0; });
}

}  // namespace qmcp::link
