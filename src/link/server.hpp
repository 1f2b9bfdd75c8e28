// link/server.hpp: the loopback HTTP server of the link: the listening socket, the event
// loop that accepts connections and reads their request heads, and the tabs they become.
// A connection costs a socket and a few hundred bytes until it links; only a linked tab
// has a thread of its own, so a flood of idle connections holds no threads.
//
// Threads:
//   - loop: one, from start() until finish(): accepting, reading request heads (each
//     within limits.head, at most limits.headBytes), answering them and closing gently;
//   - tab: one per linked connection, detached and counted: attach, readMessages, detach.
// stop() stops accepting and closes the connections still in HTTP; finish() also shuts
// linked tabs and waits for every thread, so a test can destroy the hub.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "error.hpp"
#include "link/hub.hpp"
#include "link/lineBudget.hpp"
#include "platform/handle.hpp"

namespace qmcp::link {

using tcp = boost::asio::ip::tcp;

class server : public std::enable_shared_from_this<server> {
 public:
  // Binds and listens on 127.0.0.1:`port` (0: a port the system chooses). The error
  // reads "listen tcp 127.0.0.1:<port>: <reason>".
  [[nodiscard]] static std::expected<std::shared_ptr<server>, error> open(std::int64_t port);
  server(const server&) = delete;
  server& operator=(const server&) = delete;
  ~server();

  [[nodiscard]] std::uint16_t port() const { return bound; }
  // Starts the loop's thread; every connection is served for `h`, which must outlive
  // the server's threads.
  [[nodiscard]] std::expected<void, error> start(hub& h);
  // Stops accepting and closes the connections still in HTTP handling; linked tabs stay.
  void stop();
  // stop(), then shuts linked tabs too and waits until every thread has ended.
  void finish();

 private:
  class connection;

  server();
  void accept();                                   // on the loop
  void link(tcp::socket sock, std::string early);  // on the loop: a thread for the tab
  void serveLinked(std::uint64_t id, platform::socketHandle sock, std::string early);  // on the tab's thread
  void closeAllInHttp();                                                               // on the loop
  void logRefusal(std::string_view line);                                              // on the loop
  void logLeftOut();                                                                   // on the loop

  hub* h = nullptr;
  boost::asio::io_context io;  // the loop's work: the acceptor and connections in HTTP
  tcp::acceptor acceptor;
  boost::asio::steady_timer acceptPause;  // backs off when accepting fails for want of descriptors
  std::uint16_t bound = 0;
  std::thread loop;

  // Touched on the loop only.
  std::set<std::shared_ptr<connection>> inHttp;
  lineBudget refusals{0};                 // set by start(), from the hub's limits
  boost::asio::steady_timer refusalsDue;  // writes the count of refusals left out of the log
  std::string scratch;                    // where a connection's bytes are read before it keeps them

  // mu guards the fields below; held for bookkeeping and shutdown(2), which never blocks.
  std::mutex mu;
  std::uint64_t lastId = 0;
  std::map<std::uint64_t, platform::socketHandle> linked;  // sockets of linked tabs
  int tabs = 0;                                            // tab threads still running
  bool stopping = false;
  std::condition_variable ended;  // signalled when `tabs` drops
};

}  // namespace qmcp::link
