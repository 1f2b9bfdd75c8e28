// tests/fuzz/pageMessageFuzz.cpp: one message from the tab through onPageMessage while
// one page call waits for the number 1. Whatever the message, the call ends (answered
// by it, or failed when the tab goes), nothing stays filed, and what is kept is JSON.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "check.hpp"
#include "json/read.hpp"
#include "link/hub.hpp"
#include "link/pageCalls.hpp"
#include "link/server.hpp"
#include "link/tabConn.hpp"
#include "link/watcher.hpp"
#include "platform/sockets.hpp"

namespace {

// The test's own sockets' context, never run: they are read and written synchronously.
boost::asio::io_context& ioContext() {
  static auto* io = new boost::asio::io_context;
  return *io;
}

using namespace qmcp;

// Built once and never destroyed, as in the program.
link::hub& theHub() {
  static auto* h = [] {
    auto* made = new link::hub;
    FUZZ_CHECK(link::startWatcher(*made));
    return made;
  }();
  return *h;
}

using tcp = boost::asio::ip::tcp;

// Two connected loopback sockets: the tab's end and the test's.
std::pair<tcp::socket, tcp::socket> connectedPair() {
  static auto* listener = [] {
    auto* made = new tcp::acceptor(ioContext(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return made;
  }();
  tcp::socket ours(ioContext()), theirs(ioContext());
  boost::system::error_code ec;
  ours.connect(listener->local_endpoint(), ec);
  FUZZ_CHECK(!ec);
  listener->accept(theirs, ec);
  FUZZ_CHECK(!ec);
  return {std::move(theirs), std::move(ours)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  link::hub& b = theHub();
  auto [sock, test] = connectedPair();
  auto handle = link::offTheLoop(sock);
  FUZZ_CHECK(handle);
  auto tab = std::make_shared<link::tabConn>(*handle, "", b.limits);
  link::attach(b, tab);
  {
    std::lock_guard hold(b.mu);
    b.nextCall = 0;  // so the waiting call is always number 1
  }

  std::expected<link::reply, error> answer = std::unexpected(error{"never ran"});
  std::thread caller([&] { answer = link::callPage(b, "fuzz", "{}"); });
  char frame[256];
  FUZZ_CHECK(platform::receive(test.native_handle(), frame, std::nullopt));  // sent, so filed under 1

  link::onPageMessage(b, *tab, json::padded(std::string_view(reinterpret_cast<const char*>(data), size)));
  const std::string info = link::tabInfo(*tab);
  link::detach(b, tab);  // fails the call if the message did not answer it
  caller.join();

  if (answer) {
    FUZZ_CHECK(answer->result.empty() || json::valid(answer->result));
  } else {
    // Any text, even none: a failure whose "error" is [] is truthy, and its text is
    // what JavaScript's String() makes of [], which is empty.
    FUZZ_CHECK(answer.error().text != "never ran");
  }
  FUZZ_CHECK(info == "null" || json::valid(json::padded(info)));
  {
    std::lock_guard hold(b.mu);
    FUZZ_CHECK(b.waiting.empty() && !b.page);
  }
  tab.reset();
  boost::system::error_code ignored;
  test.set_option(boost::asio::socket_base::linger(true, 0), ignored);  // no TIME_WAIT per input
  return 0;
}
