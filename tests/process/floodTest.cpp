// A flood of idle and slow connections to the link port: they cost the program no
// threads and little memory, and a real tab still links and is called meanwhile.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "process/linkedProgram.hpp"

namespace qmcp::test {
namespace {

using flood = linkedProgram;
using boost::asio::ip::tcp;

// Each socket costs Wine's one server several round trips on both sides, and on a busy
// machine 3,000 took up to 20 s there: longer than the program keeps a connection that
// has sent no request head, so the Windows build (tested under Wine) gets fewer.
#ifdef _WIN32
constexpr int connections = 1000;
#else
constexpr int connections = 3000;
#endif

// Opens `count` connections to the link port at once (one after another, under Wine
// on a busy machine, takes longer than the program lets a connection wait); every third
// sends the start of a request head and stalls in it. Gives how many were ready within
// `limit`.
int openConnections(boost::asio::io_context& io, std::uint16_t port, std::vector<tcp::socket>& open, int count,
                    std::chrono::seconds limit) {
  static constexpr std::string_view stalledHead = "GET /link?t=";
  const tcp::endpoint at(boost::asio::ip::address_v4::loopback(), port);
  int ready = 0;
  open.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& s = open.emplace_back(io);
    s.async_connect(at, [&s, &ready, stalls = i % 3 == 0](boost::system::error_code ec) {
      if (ec) return;
      if (!stalls) return void(++ready);
      boost::asio::async_write(s, boost::asio::buffer(stalledHead),
                               [&ready](boost::system::error_code wrote, std::size_t) {
                                 if (!wrote) ++ready;
                               });
    });
  }
  io.run_for(limit);
  return ready;
}

TEST_F(flood, idleAndSlowConnectionsHoldNoThreadsAndLetATabLink) {
  if (const long allowed = openFilesAllowed(connections + 256); allowed < connections + 256)
    GTEST_SKIP() << "this system lets a process open " << allowed << " files";

  const int threadsBefore = steadyCount(program.pid(), "task");
  const long memoryBefore = residentKiB(program.pid());
  ASSERT_GT(memoryBefore, 0) << "the program's memory cannot be read here";
  boost::asio::io_context io;
  std::vector<tcp::socket> open;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(openConnections(io, port, open, connections, 30s), connections) << "connections made";
  // The program closes a connection whose request head has not come within 10 s, so
  // it holds them all only until then.
  int held = countOf(program.pid(), "fd");
  while (held < connections && std::chrono::steady_clock::now() < began + 10s) {
    std::this_thread::sleep_for(50ms);  // each count lists every handle of the system under Wine
    held = countOf(program.pid(), "fd");
  }
  const auto heldAfter =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_GE(held, connections) << "connections the program holds " << heldAfter.count() << " ms after the first";

  EXPECT_LE(countOf(program.pid(), "task"), threadsBefore) << "no thread for a connection that has not linked";
  const long grown = residentKiB(program.pid()) - memoryBefore;
  EXPECT_LE(grown, 8 * connections) << "KiB for " << connections << " connections";

  auto tab = linkedTab(1);
  tab->serve([](const pageCall& c) { return okReply(c.id, R"({"layers":[]})"); });
  program.write(toolCall(1, "list_layers"));
  EXPECT_EQ(program.readLine(),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\n \"layers\": []\n}"}]}})");

  open.clear();
  tab.reset();
  const int fdsAfter = settlesTo(program.pid(), "fd", 16);
  EXPECT_LE(fdsAfter, 16) << "the connections' sockets are closed again";
}

}  // namespace
}  // namespace qmcp::test
