// link/server.cpp: accepting link connections and reading their request heads on one
// event loop, and running an accepted tab on a thread of its own for the rest of its life.
#include "link/server.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "link/handshake.hpp"
#include "link/pageCalls.hpp"
#include "link/tabConn.hpp"
#include "platform/sockets.hpp"
#include "platform/systemError.hpp"

namespace qmcp::link {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// Bytes read from a connection at a time, into the loop's one scratch buffer.
constexpr std::size_t scratchSize = 64 << 10;

// Runs on the tab's own thread: the tab is linked exactly while this runs. A tab taken
// over is sent its close frame by detach; whatever the ending, the connection then ends
// gently, within limits.head, so the tab reads every frame sent to it before the end of
// the stream. finish() cuts that short: the connection is among the linked ones until
// this returns.
void serveTab(hub& h, const std::shared_ptr<tabConn>& tab) {
  const std::unique_ptr<answerBatch> batch = h.newReaderBatch ? h.newReaderBatch() : nullptr;
  std::function<void()> idle;
  if (batch) idle = [&batch] { batch->flush(); };
  attach(h, tab);
  (void)tab->readMessages([&](json::padded&& message) { onPageMessage(h, *tab, std::move(message), batch.get()); },
                          [&](std::string_view first) { return offerStream(h, *tab, first, batch.get()); }, idle);
  detach(h, tab);
  if (batch) batch->flush();
  tab->closeGently(platform::clock::now() + h.limits.head);
}

}  // namespace

// One connection in HTTP, on the loop: request heads one after another until one is
// refused, is accepted as a link, cannot be read in time, or asks to close. It holds its
// socket, a timer for its deadline and the bytes of a head that has begun to arrive; an
// idle connection holds no buffer at all. Every step ends in waiting for bytes, an
// answer being written, or close().
class server::connection : public std::enable_shared_from_this<connection> {
 public:
  connection(server& owner, tcp::socket accepted) : srv(owner), sock(std::move(accepted)), deadline(owner.io) {}

  void start() {
    error_code ec;
    sock.non_blocking(true, ec);  // read what is there, never wait in a read
    awaitHead();
  }

  void close() {
    deadline.cancel();
    error_code ignored;
    sock.close(ignored);
    srv.inHttp.erase(shared_from_this());
  }

 private:
  using headParser = http::request_parser<http::empty_body>;

  // The next request head is due within limits.head from now.
  void awaitHead() {
    parser.reset();
    headSize = 0;
    armDeadline();
    if (!buffer.empty()) return parse();  // a request that came behind the last one
    awaitBytes([this] { parse(); });
  }

  void armDeadline() {
    deadline.expires_after(srv.h->limits.head);
    deadline.async_wait([self = shared_from_this()](error_code ec) {
      if (ec != boost::asio::error::operation_aborted) self->close();  // time-out: the connection just closes
    });
  }

  // Calls `then` once bytes have been appended to `buffer`; closes at the end of the
  // stream or on an error.
  template <class Then>
  void awaitBytes(Then then) {
    sock.async_wait(tcp::socket::wait_read, [self = shared_from_this(), then](error_code ec) {
      if (ec) return self->close();
      auto& room = self->srv.scratch;
      const std::size_t n = self->sock.read_some(boost::asio::buffer(room), ec);
      if (ec == boost::asio::error::would_block) return self->awaitBytes(then);
      if (ec) return self->close();
      self->buffer.append(room.data(), n);
      then();
    });
  }

  void parse() {
    const auto& limits = srv.h->limits;
    if (!parser) {
      parser = std::make_unique<headParser>();
      parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.headBytes, UINT32_MAX)));
    }
    error_code ec;
    if (buffer.size() > headSize)
      headSize += parser->put(boost::asio::buffer(buffer.data() + headSize, buffer.size() - headSize), ec);
    // The parser's own limit can miss a head that came in several reads; the bound is
    // on the whole head, start line and every field.
    if (!ec && parser->is_header_done()) return headSize > limits.headBytes ? lastAnswer(headTooLargeAnswer) : decide();
    if (ec == http::error::header_limit || (ec == http::error::need_more && buffer.size() > limits.headBytes))
      return lastAnswer(headTooLargeAnswer);
    if (ec && ec != http::error::need_more) return lastAnswer(badRequestAnswer);
    awaitBytes([this] { parse(); });
  }

  void decide() {
    auto decided = judge(srv.h->origins, srv.h->token, parser->get().base());
    switch (decided.what) {
      case verdict::notFound: {
        const bool another = parser->is_done() && parser->keep_alive();
        return write(notFoundAnswer, [this, another] {
          if (!another) return closeGently();
          buffer.erase(0, headSize);
          awaitHead();
        });
      }
      case verdict::refused: srv.logRefusal(decided.logLine); return lastAnswer(refusedAnswer);
      case verdict::accepted: answer = switchingAnswer(decided.accept); return write(answer, [this] { handOver(); });
    }
  }

  // Writes `text` (which must outlive the write), then calls `then`; closes on an error.
  template <class Then>
  void write(std::string_view text, Then then) {
    boost::asio::async_write(sock, boost::asio::buffer(text.data(), text.size()),
                             [self = shared_from_this(), then](error_code ec, std::size_t) {
                               if (ec) return self->close();
                               then();
                             });
  }

  void lastAnswer(std::string_view text) {
    write(text, [this] { closeGently(); });
  }

  // After the last answer: ends our side, then reads and drops what the peer still
  // sends until it closes too or limits.head passes, so that no reset throws the answer
  // away (closing a socket with unread bytes makes the system reset the connection).
  void closeGently() {
    error_code ignored;
    sock.shutdown(tcp::socket::shutdown_send, ignored);
    buffer = std::string();
    parser.reset();
    armDeadline();
    drain();
  }

  void drain() {
    awaitBytes([this] {
      buffer.clear();
      drain();
    });
  }

  // Accepted: the connection leaves the loop and becomes a tab with a thread of its own,
  // with the bytes that came behind the request head.
  void handOver() {
    deadline.cancel();
    std::string early = buffer.substr(headSize);
    auto self = shared_from_this();
    srv.inHttp.erase(self);
    srv.link(std::move(sock), std::move(early));
  }

  server& srv;
  tcp::socket sock;
  boost::asio::steady_timer deadline;
  std::string buffer;                  // bytes read and not yet parsed; empty while idle
  std::unique_ptr<headParser> parser;  // made when the head's first bytes arrive
  std::size_t headSize = 0;            // bytes the parser took: the start line may go first
  std::string answer;                  // the 101 answer while it is written
};

server::server() : acceptor(io), acceptPause(io), refusalsDue(io) {}

server::~server() {
  if (!loop.joinable()) return;
  try {
    if (loop.get_id() == std::this_thread::get_id()) {
      loop.detach();
    } else {
      stop();
      loop.join();
    }
  } catch (const std::exception&) {
    // Out of memory or a thread that cannot be joined: the process is ending anyway.
  }
}

std::expected<std::shared_ptr<server>, error> server::open(std::int64_t port) {
  const std::string where = "listen tcp 127.0.0.1:" + std::to_string(port) + ": ";
  if (port < 0 || port > 65535) return std::unexpected(error{where + "invalid port"});
  std::shared_ptr<server> srv(new server());
  const tcp::endpoint at(boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port));
  error_code ec;
  if (srv->acceptor.open(at.protocol(), ec); ec)
    return std::unexpected(error{where + "socket: " + platform::asReason(ec.message())});
  platform::prepareListener(srv->acceptor.native_handle());
  if (srv->acceptor.bind(at, ec); ec)
    return std::unexpected(error{where + "bind: " + platform::asReason(ec.message())});
  if (srv->acceptor.listen(tcp::socket::max_listen_connections, ec); ec)
    return std::unexpected(error{where + "listen: " + platform::asReason(ec.message())});
  auto local = srv->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(error{where + "getsockname: " + platform::asReason(ec.message())});
  srv->bound = local.port();
  return srv;
}

std::expected<void, error> server::start(hub& hub) {
  h = &hub;
  refusals = lineBudget(hub.limits.refusalsLogged);
  scratch.resize(scratchSize);
  accept();
  try {
    loop = std::thread([self = shared_from_this()] { self->io.run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(error{"cannot start accepting: " + platform::asReason(e.code().message())});
  }
  return {};
}

void server::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket sock) {
    if (ec == boost::asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or memory: wait a little and try again, as servers do.
      acceptPause.expires_after(std::chrono::milliseconds(50));
      acceptPause.async_wait([this](error_code waited) {
        if (!waited) accept();
      });
      return;
    }
    sock.set_option(tcp::no_delay(true), ec);  // each frame leaves at once, not after an ACK
    auto c = std::make_shared<connection>(*this, std::move(sock));
    inHttp.insert(c);
    c->start();
    accept();
  });
}

void server::link(tcp::socket sock, std::string early) {
  const auto native = offTheLoop(sock);
  if (!native) return;
  std::uint64_t id = 0;
  {
    std::lock_guard hold(mu);
    id = ++lastId;
    linked.emplace(id, *native);
    ++tabs;
  }
  try {
    std::thread([self = shared_from_this(), id, s = *native, early = std::move(early)]() mutable {
      self->serveLinked(id, s, std::move(early));
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard hold(mu);
    linked.erase(id);
    --tabs;
    ended.notify_all();
    platform::closeSocket(*native);  // no thread for it
  }
}

void server::serveLinked(std::uint64_t id, platform::socketHandle sock, std::string early) {
  auto tab = std::make_shared<tabConn>(sock, std::move(early), h->limits);
  serveTab(*h, tab);
  std::lock_guard hold(mu);
  linked.erase(id);  // before the tab's last holder may close its socket
  --tabs;
  ended.notify_all();
}

void server::logRefusal(std::string_view line) {
  if (!h->log) return;
  if (refusals.take(lineBudget::clock::now())) {
    logLeftOut();
    return h->log(line);
  }
  // The first line left out this second: its count is written when the second ends,
  // whether or not another refusal comes.
  if (refusalsDue.expiry() > lineBudget::clock::now()) return;
  refusalsDue.expires_at(refusals.windowEnd());
  refusalsDue.async_wait([this](error_code ec) {
    if (!ec) logLeftOut();
  });
}

void server::logLeftOut() {
  if (const std::uint64_t n = refusals.takeLeftOut())
    h->log("refused " + std::to_string(n) + (n == 1 ? " more link" : " more links") + ", not each logged");
}

void server::closeAllInHttp() {
  error_code ignored;
  acceptor.close(ignored);
  acceptPause.cancel();
  refusalsDue.cancel();
  for (const auto& c : std::set(inHttp)) c->close();
}

void server::stop() {
  {
    std::lock_guard hold(mu);
    if (stopping) return;
    stopping = true;
  }
  // The loop's thread holds the server while it runs, so `this` outlives the handler.
  boost::asio::post(io, [this] { closeAllInHttp(); });
}

void server::finish() {
  stop();
  if (loop.joinable() && loop.get_id() != std::this_thread::get_id()) loop.join();  // its work ends with stop()
  std::unique_lock hold(mu);
  for (auto [id, s] : linked) platform::shutBoth(s);
  ended.wait(hold, [&] { return tabs == 0; });
}

}  // namespace qmcp::link
