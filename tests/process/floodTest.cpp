// A flood of idle and slow connections to the link port: they cost the program no
// threads and little memory, and a real tab still links and is called meanwhile.
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "process/linkedProgram.hpp"

namespace qmcp::test {
namespace {

using flood = linkedProgram;
using boost::asio::ip::tcp;

// A connection to the link port that sends `bytes` and then nothing more; closed when
// the connection cannot be made or the bytes cannot be sent.
tcp::socket connectAndSend(boost::asio::io_context& io, std::uint16_t port, std::string_view bytes) {
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), ec);
  if (!ec && !bytes.empty()) boost::asio::write(s, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec) s.close(ec);
  return s;
}

TEST_F(flood, idleAndSlowConnectionsHoldNoThreadsAndLetATabLink) {
  constexpr int connections = 3000;
  if (const long allowed = openFilesAllowed(connections + 256); allowed < connections + 256)
    GTEST_SKIP() << "this system lets a process open " << allowed << " files";

  const int threadsBefore = steadyCount(program.pid(), "task");
  const long memoryBefore = residentKiB(program.pid());
  ASSERT_GT(memoryBefore, 0) << "the program's memory cannot be read here";
  boost::asio::io_context io;
  std::vector<tcp::socket> open;
  for (int i = 0; i < connections; ++i) {
    // Every third one has begun a request head and stalled in it.
    open.push_back(connectAndSend(io, port, i % 3 == 0 ? "GET /link?t=" : ""));
    ASSERT_TRUE(open.back().is_open()) << "connection " << i;
  }
  // Each connection is the program's too once accepted. Under Wine on a busy machine
  // 3,000 accepts take many seconds: the limit is a safety net only.
  int held = countOf(program.pid(), "fd");
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       held < connections && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
    held = countOf(program.pid(), "fd");
  }
  ASSERT_GE(held, connections) << "connections the program holds";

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
