// tests/support/httpServer.hpp: a small HTTP/1.1 server on 127.0.0.1 for fetch tests:
// fixed answers by request target, a record of every request, and servers that go
// silent or hang up early.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace qmcp::test {

struct httpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length
  std::string body;
  bool silent = false;  // reads the request, then never answers
  // The Content-Length as sent, when it is not the body's size; "" sends none (a body
  // that ends when the connection does, or a chunked one in `body` as written).
  std::optional<std::string> declaredLength;
  // After `body`, this many bytes more of 'x', sent as fast as the client reads them
  // and stopped when it hangs up: a large or endless document without holding it here.
  std::uint64_t generated = 0;
};

struct httpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
};

class httpServer {
 public:
  // Binds a port the system chooses and serves each connection on its own thread.
  httpServer();
  ~httpServer();
  httpServer(const httpServer&) = delete;
  httpServer& operator=(const httpServer&) = delete;

  // Answers requests for `target` (path and query as sent) with `answer`; any other
  // target gets 404 with an empty body.
  void on(std::string target, httpAnswer answer);
  // "http://127.0.0.1:<port>" followed by `target`.
  [[nodiscard]] std::string url(std::string_view target) const;
  [[nodiscard]] int port() const { return boundPort; }
  // Every request so far, in the order they arrived.
  [[nodiscard]] std::vector<httpRequest> requests() const;

 private:
  void acceptLoop();
  void serve(std::uint64_t id, boost::asio::ip::tcp::socket& s);

  boost::asio::io_context io;  // never run: every operation is synchronous
  boost::asio::ip::tcp::acceptor listener;
  int boundPort = 0;
  std::thread acceptor;

  mutable std::mutex mu;  // guards the fields below
  std::map<std::string, httpAnswer> answers;
  std::vector<httpRequest> seen;
  // Connections being served, shut when stopping.
  std::map<std::uint64_t, std::shared_ptr<boost::asio::ip::tcp::socket>> open;
  std::vector<std::thread> workers;
  bool stopping = false;
};

}  // namespace qmcp::test
