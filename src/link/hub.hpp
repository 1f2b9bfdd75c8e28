// link/hub.hpp: the link's state: what an editor tab links to (the editor's address,
// the allowed origins, the token, the ports), the limits of every wait, the server,
// and under `mu` the current tab, the calls waiting for it and their numbers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/url/url.hpp>

#include "link/answerBatch.hpp"
#include "log.hpp"
#include "platform/threadSafety.hpp"

namespace qmcp::link {

class tabConn;
class server;
struct replySlot;

using namespace std::chrono_literals;

// The first port the listener tries when none is given.
inline constexpr std::int64_t defaultPort = 47291;

// Every wait of the link, as parameters so tests can shorten them.
struct linkLimits {
  std::chrono::milliseconds head = 10s;   // reading one HTTP request head
  std::chrono::milliseconds call = 120s;  // one page call, and writing one frame
  std::size_t headBytes = 64 << 10;       // a longer request head gets 431
  std::uint64_t message = 536'870'912;    // one received frame or message
  int refusalsLogged = 5;                 // "refused a link" lines a second; the rest counted
};

struct hub {
  hub() = default;
  hub(const hub&) = delete;
  hub& operator=(const hub&) = delete;
  ~hub();  // stops the watcher, if close() has not

  // Fixed once built; read without locks.
  boost::urls::url editor;           // path "/" when the address had none
  std::vector<std::string> origins;  // allowed "Origin" values, no duplicates
  std::string token;                 // 32 lower-case hexadecimal digits, never logged
  std::int64_t firstPort = defaultPort;
  linkLimits limits;
  logFunc log;  // "tab connected …", "tab disconnected", "refused a link from …"
  // Makes the answer batch of each tab's reader; none when empty.
  std::function<std::unique_ptr<answerBatch>()> newReaderBatch;

  // Set by listen() before anything else reads them; read without locks afterwards.
  std::int64_t port = 0;
  std::shared_ptr<server> srv;  // the listener and its accepting thread

  // mu guards the fields below it. Held for bookkeeping only: never while writing,
  // waiting or logging. It is taken inside a tab's write turn (tabConn::wmu, which
  // declares the order) to number a call as its frame starts, never the other way round.
  platform::mutex mu;
  std::shared_ptr<tabConn> page QMCP_GUARDED_BY(mu);                               // the current tab, or none
  std::map<std::int64_t, std::shared_ptr<replySlot>> waiting QMCP_GUARDED_BY(mu);  // calls waiting for an answer
  std::int64_t nextCall QMCP_GUARDED_BY(mu) = 0;                                   // the last number handed out
  bool watcherIdle QMCP_GUARDED_BY(mu) = false;                                    // the watcher waits for a call
  bool watcherStops QMCP_GUARDED_BY(mu) = false;                                   // stopWatcher() asked it to end
  std::condition_variable_any watcherWake;

  // Ends calls whose time is up; started by listen(), stopped by close().
  std::thread watcher;
};

}  // namespace qmcp::link
