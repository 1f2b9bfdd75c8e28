// bench/driver/main.cpp: runs quillomere-mcp, the floor relay and the typical
// TypeScript bridge side by side with the same native tab, and prints one table of
// medians with each figure's ratio to the floor and to the typical bridge.
//
//   benchDriver --program build/release/quillomere-mcp --floor build/release/bench/benchFloor
//               --peers bench/peers [--rounds 3] [--calls 20000] [--sizes 16,64,256]
//               [--parts relay,messages,documents,connections] [--servers ours,floor,typical]
//               [--limit 90] [--idle 15000] [--lone-only 1]
//               [--windows-program build/windows/quillomere-mcp.exe --wine scripts/wine]
//
// --lone-only 1 makes the relay part run only the warm-up and the calls one at a time
// (no calls in flight, no ping): a run to profile under strace, perf or a malloc
// counter, where two runs of different --calls differ by those calls alone.
//
// With --windows-program the relay part also runs the Windows build of the program
// under the given launcher (Wine), in the same rounds: a figure for reference, since
// Wine's own cost is in it.
//
// Every measurement is repeated `rounds` times, the servers taking turns within a
// round, and the median is quoted. Each large-message measurement runs in a fresh
// server process so that its peak resident memory (VmHWM) is that measurement's.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "benchTab.hpp"
#include "serverProcess.hpp"

extern char** environ;

namespace qmcp::bench {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t MiB = 1 << 20;

enum class kind { ours, floor, typical, wine };  // wine: the Windows build of ours, under Wine
constexpr kind kinds[] = {kind::ours, kind::floor, kind::typical};

struct options {
  std::string program, floor, peers;
  std::string windowsProgram, wine;  // the Windows build and its launcher; empty: left out
  int rounds = 3;
  int calls = 20000;
  int inFlight = 64;
  bool loneOnly = false;  // the relay part runs its one-at-a-time calls alone
  std::vector<std::size_t> sizes = {16, 64, 256};
  std::set<std::string> parts = {"relay", "messages", "documents", "connections"};
  int idle = 15000;  // idle connections in part 2c
  std::set<std::string> servers = {"ours", "floor", "typical"};
  std::chrono::seconds limit{90};
};

const char* name(kind k) {
  switch (k) {
    case kind::ours: return "ours";
    case kind::floor: return "floor";
    case kind::typical: return "typical";
    case kind::wine: return "wine";
  }
  return "?";
}

// ---------------------------------------------------------------- samples

// One measured figure: its samples across rounds, or why it could not be had.
struct figure {
  std::vector<double> samples;
  std::string failed;
  void add(double v) { samples.push_back(v); }
  [[nodiscard]] bool have() const { return !samples.empty(); }
  [[nodiscard]] double median() const {
    if (samples.empty()) return std::nan("");
    auto s = samples;
    std::sort(s.begin(), s.end());
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  }
};
std::map<std::string, figure> results;

figure& at(const std::string& key) { return results[key]; }
std::string key(const std::string& what, kind k) { return what + "|" + name(k); }

// ---------------------------------------------------------------- helpers

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string randomBytes(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::mt19937_64 rng(seed);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  for (; i < n; ++i) s[i] = static_cast<char>(rng());
  return s;
}

// A JSON string of exactly `n` characters between its quotes, no escapes needed.
std::string letters(std::size_t n) {
  std::string s(n, 'A');
  for (std::size_t i = 0; i < n; i += 61) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// The body of a JSON string of exactly `n` bytes between its quotes: lines of 62
// letters, each ended by the escape \n, as a tool's text answer would come.
std::string textLines(std::size_t n) {
  std::string s = letters(n);
  for (std::size_t i = 62; i + 2 <= n; i += 64) {
    s[i] = '\\';
    s[i + 1] = 'n';
  }
  return s;
}

double seconds(clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool isErrorLine(std::string_view line) {
  const std::string_view tail = line.substr(line.size() > 256 ? line.size() - 256 : 0);
  return tail.find(R"("isError":true)") != std::string_view::npos;
}

// Runs argv with standard input and output on files; gives the wall time or -1.
double timedCommand(const std::vector<std::string>& argv, const std::string& input, const std::string& output) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const auto t0 = clock::now();
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto t1 = clock::now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds(t1 - t0) : -1;
}

// Seconds to write `bytes` into a new file at `path` and flush it to disk, the disk
// started on every 8 MiB as they are written: the least an export that cannot leave a
// half-written file waits for, as it has the same bytes to write. -1 on a failure.
double timedSyncedWrite(std::string_view bytes, const std::string& path) {
  constexpr std::size_t step = 8 << 20;
  ::sync();  // what coreutils just wrote must not share the disk with this
  const auto t0 = clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = true;
  off_t written = 0;
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), std::min(bytes.size(), step));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
    (void)::sync_file_range(fd, written, w, SYNC_FILE_RANGE_WRITE);
    written += w;
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  const auto t1 = clock::now();
  ::unlink(path.c_str());
  return ok ? seconds(t1 - t0) : -1;
}

// ---------------------------------------------------------------- a server under test

class session {
 public:
  session(kind server, const options& o, const std::string& root, lineReader& reader, benchTab& linked)
      : k(server), tab(linked) {
    std::vector<std::string> argv;
    std::string cwd;
    switch (k) {
      case kind::ours: argv = {o.program, "--no-open", "--port", "0", "--root", root}; break;
      case kind::floor: argv = {o.floor, "--port", "0"}; break;
      case kind::wine: argv = {o.wine, o.windowsProgram, "--no-open", "--port", "0", "--root", root}; break;
      case kind::typical:
        argv = {"node", "--import", "tsx", "bridge.ts", "--port", "0", "--root", root};
        cwd = o.peers;
        break;
    }
    proc = std::make_unique<serverProcess>(argv, cwd, reader);
    if (!proc->started()) {
      why = "cannot start " + argv[0];
      return;
    }
    const std::string err = proc->waitErr("listening on 127.0.0.1:", 30s);
    const auto p = err.find("listening on 127.0.0.1:");
    if (p == std::string::npos) {
      why = "no listening line; standard error: " + err.substr(0, 400);
      return;
    }
    port = std::atoi(err.c_str() + p + std::strlen("listening on 127.0.0.1:"));
    if (k != kind::floor) {
      const std::string init =
          R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
          R"("capabilities":{},"clientInfo":{"name":"benchDriver","version":"1"}}})"
          "\n"
          R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
          "\n";
      if (!proc->write(init) || !proc->readLine(clock::now() + 30s)) {
        why = "no answer to initialize";
        return;
      }
      auto line = call("open_editor", "{}", 30s);
      const auto m = line ? line->find("#mcp=") : std::string::npos;
      if (m == std::string::npos) {
        why = "open_editor gave no link address";
        return;
      }
      const std::string_view rest = std::string_view(*line).substr(m + 5);
      const auto dot = rest.find('.');
      std::size_t end = dot + 1;
      while (end < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '-' ||
                                   rest[end] == '_' || rest[end] == '~' || rest[end] == '%'))
        ++end;
      token = std::string(rest.substr(dot + 1, end - dot - 1));
    }
    if (!tab.link(static_cast<std::uint16_t>(port), token)) {
      why = "tab did not link: " + tab.why();
      return;
    }
    // The floor hands the tab's hello on like any message: it is not an answer.
    if (k == kind::floor) {
      auto hello = proc->readLine(clock::now() + 30s);
      if (!hello || hello->find(R"("type":"hello")") == std::string_view::npos) {
        why = "the floor did not pass the hello on";
        return;
      }
    }
    // The first answered call shows the link is up; a server may still be attaching.
    for (int i = 0; i < 500; ++i) {
      auto line = call(k == kind::floor ? "listLayers" : "list_layers", "{}", 30s);
      if (!line) {
        why = "no answer to the first call";
        return;
      }
      if (!isErrorLine(*line)) {
        ok = true;
        tab.arm();
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    why = "the tab never answered";
  }
  ~session() {
    tab.unlink();
    if (proc) proc->stop();
  }

  // The request line of tools/call `tool` (for the floor: the call message itself).
  void request(std::string& out, std::int64_t id, std::string_view tool, std::string_view args) const {
    out.clear();
    if (k == kind::floor) {
      out += R"({"id":)";
      out += std::to_string(id);
      out += R"(,"tool":")";
    } else {
      out += R"({"jsonrpc":"2.0","id":)";
      out += std::to_string(id);
      out += R"(,"method":"tools/call","params":{"name":")";
    }
    out += tool;
    out += k == kind::floor ? R"(","args":)" : R"(","arguments":)";
    out += args;
    out += k == kind::floor ? "}\n" : "}}\n";
  }
  void ping(std::string& out, std::int64_t id) const {
    out = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" + "\n";
  }

  // One call, waited for; the answer line (a copy) or nullopt.
  std::optional<std::string> call(std::string_view tool, std::string_view args, std::chrono::seconds limit) {
    std::string line;
    request(line, ++nextId, tool, args);
    if (!proc->write(line)) return std::nullopt;
    auto answer = proc->readLine(clock::now() + limit);
    if (!answer) return std::nullopt;
    return std::string(*answer);
  }

  kind k;
  benchTab& tab;
  std::unique_ptr<serverProcess> proc;
  int port = 0;             // the link port
  std::string token = "-";  // the link token (the floor takes any)
  bool ok = false;
  std::string why;
  std::int64_t nextId = 0;
};

// ---------------------------------------------------------------- 1. relay latency and rate

struct relayFigures {
  double p50 = 0, p99 = 0, rate = 0;
};

std::optional<relayFigures> relay(session& s, const options& o, bool ping) {
  const std::string_view tool = s.k == kind::floor ? "listLayers" : "list_layers";
  std::string line;
  std::vector<double> lat;
  lat.reserve(static_cast<std::size_t>(o.calls));
  const auto deadline = clock::now() + o.limit;
  for (int i = 0; i < 200; ++i) {  // warm-up: caches, branch predictors, lazy paths
    ping ? s.ping(line, ++s.nextId) : s.request(line, ++s.nextId, tool, "{}");
    if (!s.proc->write(line) || !s.proc->readLine(deadline)) return std::nullopt;
  }
  for (int i = 0; i < o.calls; ++i) {
    ping ? s.ping(line, ++s.nextId) : s.request(line, ++s.nextId, tool, "{}");
    const auto t0 = clock::now();
    if (!s.proc->write(line)) return std::nullopt;
    auto answer = s.proc->readLine(deadline);
    const auto t1 = clock::now();
    if (!answer || (!ping && isErrorLine(*answer))) return std::nullopt;
    lat.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  relayFigures f;
  std::sort(lat.begin(), lat.end());
  f.p50 = lat[lat.size() / 2];
  f.p99 = lat[lat.size() * 99 / 100];
  if (o.loneOnly) return f;

  // With `inFlight` calls outstanding: one new call for each answer.
  int sent = 0, done = 0;
  const auto t0 = clock::now();
  std::string batch;
  for (; sent < std::min(o.inFlight, o.calls); ++sent) {
    ping ? s.ping(line, ++s.nextId) : s.request(line, ++s.nextId, tool, "{}");
    batch += line;
  }
  if (!s.proc->write(batch)) return std::nullopt;
  while (done < o.calls) {
    auto answer = s.proc->readLine(deadline);
    if (!answer || (!ping && isErrorLine(*answer))) return std::nullopt;
    ++done;
    if (sent < o.calls) {
      ping ? s.ping(line, ++s.nextId) : s.request(line, ++s.nextId, tool, "{}");
      if (!s.proc->write(line)) return std::nullopt;
      ++sent;
    }
  }
  f.rate = o.calls / seconds(clock::now() - t0);
  return f;
}

constexpr std::string_view smallResult =
    R"({"layers":[{"id":1,"name":"Background","kind":"pixel","visible":true,"opacity":100},)"
    R"({"id":2,"name":"Title","kind":"text","visible":true,"opacity":100}]})";

// The Windows build under Wine, in the same round as the others: its figures are kept
// as ours under "relay.wine.*", beside the Linux build's.
void wineRound(const options& o, const std::string& root, lineReader& reader, benchTab& tab, int r) {
  std::fprintf(stderr, "  relay round %d: the Windows build under Wine\n", r + 1);
  session s(kind::wine, o, root, reader, tab);
  if (!s.ok) {
    at(key("relay.wine.p50", kind::ours)).failed = s.why;
    std::fprintf(stderr, "    wine: %s\n", s.why.c_str());
    return;
  }
  if (auto f = relay(s, o, false)) {
    at(key("relay.wine.p50", kind::ours)).add(f->p50);
    at(key("relay.wine.rate", kind::ours)).add(f->rate);
  } else {
    at(key("relay.wine.p50", kind::ours)).failed = "calls failed";
  }
}

void relayPart(const options& o, const std::string& root, lineReader& reader, benchTab& tab) {
  tab.setResult(smallResult);
  for (int r = 0; r < o.rounds; ++r) {
    if (!o.windowsProgram.empty()) wineRound(o, root, reader, tab, r);
    for (int t = 0; t < 3; ++t) {
      const kind k = kinds[(t + r) % 3];
      if (!o.servers.count(name(k))) continue;
      std::fprintf(stderr, "  relay round %d: %s\n", r + 1, name(k));
      session s(k, o, root, reader, tab);
      if (!s.ok) {
        at(key("relay.p50", k)).failed = s.why;
        std::fprintf(stderr, "    %s: %s\n", name(k), s.why.c_str());
        continue;
      }
      if (auto f = relay(s, o, false)) {
        at(key("relay.p50", k)).add(f->p50);
        at(key("relay.p99", k)).add(f->p99);
        at(key("relay.rate", k)).add(f->rate);
      } else {
        at(key("relay.p50", k)).failed = "calls failed";
      }
      if (k != kind::floor && !o.loneOnly) {
        if (auto f = relay(s, o, true)) {
          at(key("ping.p50", k)).add(f->p50);
          at(key("ping.p99", k)).add(f->p99);
          at(key("ping.rate", k)).add(f->rate);
        }
      }
      at(key("relay.peak", k)).add(static_cast<double>(s.proc->peakResident()) / MiB);
    }
  }
}

// ---------------------------------------------------------------- 2. large messages and documents

// One large operation on a fresh server: wall time, peak memory, largest message.
struct largeRun {
  std::string what;        // figure name, e.g. "reply.64"
  std::string tabResult;   // what the tab answers
  std::string tool, args;  // the call (tool name for ours and the typical bridge)
  std::string floorLine;   // for the floor: the whole line sent (a call message), or empty to use tool/args
  std::size_t bytes = 0;   // the size the MB/s figure is of
  std::function<bool(kind, std::string_view)> check;  // checks the answer line
};

void measureLarge(const largeRun& run, kind k, const options& o, const std::string& root, lineReader& reader,
                  benchTab& tab) {
  tab.setResult(run.tabResult);
  // Room for the largest line and message first: the harness's own first touches of
  // fresh memory are not the server's time.
  const std::size_t expected = run.bytes / 3 * 4 + run.bytes / 4 + (4 << 20);
  reader.expectLine(expected);
  tab.expectMessage(expected);
  session s(k, o, root, reader, tab);
  figure& time = at(key(run.what + ".time", k));
  if (!s.ok) {
    time.failed = s.why;
    return;
  }
  std::string line;
  if (k == kind::floor && !run.floorLine.empty()) {
    line = run.floorLine;
  } else {
    s.request(line, ++s.nextId, k == kind::floor ? "listLayers" : run.tool, run.args);
  }
  // Start from the memory the server has now, not what its start-up took.
  {
    std::ofstream clear("/proc/" + std::to_string(s.proc->id()) + "/clear_refs");
    clear << "5";
  }
  std::atomic<bool> written{false};
  const auto t0 = clock::now();
  std::thread writer([&] { written = s.proc->write(line); });
  // Waits in slices, so that a server that dropped the request is seen at once.
  std::optional<std::string_view> answer;
  std::string dropped;
  while (!answer && clock::now() < t0 + o.limit) {
    answer = s.proc->readLine(std::min(t0 + o.limit, clock::now() + 500ms));
    if (answer) break;
    const std::string err = s.proc->waitErr("exceeded maximum size", 0ms);
    if (const auto p = err.find("exceeded maximum size"); p != std::string::npos) {
      const auto from = err.rfind('\n', p);
      dropped = err.substr(from == std::string::npos ? 0 : from + 1, err.find('\n', p) - from - 1);
      break;
    }
  }
  const auto t1 = clock::now();
  const std::size_t peak = s.proc->peakResident();
  if (!answer) {
    time.failed =
        dropped.empty() ? "no answer within " + std::to_string(o.limit.count()) + " s" : "refused: " + dropped;
    s.proc->stop();
    writer.join();
    return;
  }
  writer.join();
  if (k != kind::floor && isErrorLine(*answer)) {
    std::string text(answer->substr(0, 300));
    const auto p = text.find(R"("text":")");
    time.failed = "refused: " + (p == std::string::npos ? text : text.substr(p + 8, 120));
    return;
  }
  if (run.check && !run.check(k, *answer)) {
    time.failed = "wrong answer";
    return;
  }
  const double secs = seconds(t1 - t0);
  time.add(secs * 1000);
  at(key(run.what + ".rate", k)).add(static_cast<double>(run.bytes) / 1e6 / secs);
  at(key(run.what + ".peak", k)).add(static_cast<double>(peak) / MiB);
  at(key(run.what + ".message", k)).add(static_cast<double>(std::max(tab.largestReceived(), tab.largestSent())) / MiB);
}

// ---------------------------------------------------------------- plain loopback TCP copy

double tcpCopy(std::size_t n, std::string& from, std::string& into) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int in = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  const auto t0 = clock::now();
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < n;) {
      const ssize_t w = ::send(out, from.data() + sent, n - sent, MSG_NOSIGNAL);
      if (w <= 0) break;
      sent += static_cast<std::size_t>(w);
    }
  });
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(in, into.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  const auto t1 = clock::now();
  sender.join();
  ::close(in);
  ::close(out);
  ::close(listener);
  return got == n ? seconds(t1 - t0) : -1;
}

void messagesPart(const options& o, const std::string& root, lineReader& reader, benchTab& tab) {
  for (const std::size_t mib : o.sizes) {
    const std::size_t m = mib * MiB;
    const std::string sz = std::to_string(mib);
    // A reply of M bytes from the tab, relayed as list_layers' text.
    const std::string reply = R"({"layers":")" + letters(m - 14) + R"("})";
    largeRun replyRun{.what = "reply." + sz,
                      .tabResult = reply,
                      .tool = "list_layers",
                      .args = "{}",
                      .floorLine = {},
                      .bytes = m,
                      .check = [m](kind, std::string_view a) { return a.size() >= m; }};
    // A reply whose result is itself a JSON string of M bytes: decoded and escaped
    // again into list_layers' text.
    largeRun textRun{.what = "text." + sz,
                     .tabResult = '"' + textLines(m - 2) + '"',
                     .tool = "list_layers",
                     .args = "{}",
                     .floorLine = {},
                     .bytes = m,
                     .check = [m](kind, std::string_view a) { return a.size() >= m; }};
    // Arguments of M bytes to the tab, relayed as set_text.
    const std::string args = R"({"text":")" + letters(m - 12) + R"("})";
    largeRun argsRun{.what = "args." + sz,
                     .tabResult = R"({"ok":1})",
                     .tool = "set_text",
                     .args = args,
                     .floorLine = R"({"id":1,"tool":"setText","args":)" + args + "}\n",
                     .bytes = m,
                     .check = {}};
    // The same bytes over a plain loopback TCP connection, in the same rounds.
    std::string from = letters(m), into(m, '\0');
    (void)tcpCopy(m, from, into);
    for (int r = 0; r < o.rounds; ++r) {
      for (int t = 0; t < 3; ++t) {
        const kind k = kinds[(t + r) % 3];
        if (!o.servers.count(name(k))) continue;
        std::fprintf(stderr, "  messages %s MiB round %d: %s\n", sz.c_str(), r + 1, name(k));
        measureLarge(replyRun, k, o, root, reader, tab);
        measureLarge(textRun, k, o, root, reader, tab);
        measureLarge(argsRun, k, o, root, reader, tab);
      }
      const double s = tcpCopy(m, from, into);
      if (s > 0) at("tcp." + sz + ".rate").add(static_cast<double>(m) / 1e6 / s);
    }
  }
}

void documentsPart(const options& o, const std::string& root, lineReader& reader, benchTab& tab) {
  for (const std::size_t mib : o.sizes) {
    const std::size_t n = mib * MiB;
    const std::string sz = std::to_string(mib);
    const std::string doc = root + "/doc" + sz + ".bin";
    const std::string bytes = randomBytes(n, mib);
    {
      std::ofstream f(doc, std::ios::binary);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string text = base64(bytes);
    const std::string textFile = root + "/doc" + sz + ".b64";
    {
      std::ofstream f(textFile, std::ios::binary);
      f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    // open_document: the file goes to the tab as Base64 in the "open" call.
    largeRun openRun{
        .what = "open." + sz,
        .tabResult = R"({"opened":true,"layers":1})",
        .tool = "open_document",
        .args = R"({"path":")" + doc + R"("})",
        .floorLine = R"({"id":1,"tool":"open","args":{"name":"doc)" + sz + R"(.bin","base64":")" + text + "\"}}\n",
        .bytes = n,
        .check = {}};
    // export: the tab answers with the document's Base64; it is decoded into a file.
    const std::string out = root + "/out" + sz + ".psd";
    largeRun exportRun{.what = "export." + sz,
                       .tabResult = R"({"base64":")" + text + R"(","width":4096,"height":4096})",
                       .tool = "export",
                       .args = R"({"path":")" + out + R"("})",
                       .floorLine = {},
                       .bytes = n,
                       .check = {}};
    exportRun.check = [&out, n](kind k, std::string_view) {
      if (k == kind::floor) return true;  // the floor writes no file
      struct stat st {};
      return ::stat(out.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == n;
    };
    for (int r = 0; r < o.rounds; ++r) {
      for (int t = 0; t < 3; ++t) {
        const kind k = kinds[(t + r) % 3];
        if (!o.servers.count(name(k))) continue;
        std::fprintf(stderr, "  documents %s MiB round %d: %s\n", sz.c_str(), r + 1, name(k));
        measureLarge(openRun, k, o, root, reader, tab);
        if (k != kind::floor) ::unlink(out.c_str());
        measureLarge(exportRun, k, o, root, reader, tab);
        if (r == 0 && k == kind::ours && at(key("export." + sz + ".time", k)).have()) {
          std::ifstream f(out, std::ios::binary);
          std::string written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
          if (written != bytes) at(key("export." + sz + ".time", k)).failed = "exported bytes differ";
        }
      }
      // coreutils: the same bytes to Base64 and back, each into a file.
      const double enc = timedCommand({"base64", "-w", "0"}, doc, root + "/coreutils.b64");
      const double dec = timedCommand({"base64", "-d"}, textFile, root + "/coreutils.bin");
      if (enc > 0) at("open." + sz + ".time|coreutils").add(enc * 1000);
      if (dec > 0) at("export." + sz + ".time|coreutils").add(dec * 1000);
      if (const double disk = timedSyncedWrite(bytes, root + "/disk.bin"); disk > 0)
        at("export." + sz + ".time|disk").add(disk * 1000);
    }
    ::unlink(doc.c_str());
    ::unlink(textFile.c_str());
    ::unlink(out.c_str());
  }
}

// ---------------------------------------------------------------- 2c. idle connections

// Entries of /proc/<pid>/<what>: open descriptors ("fd") or threads ("task").
int countOf(pid_t pid, const char* what) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/" + what, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// VmRSS of `pid` in MiB.
double residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  return std::nan("");
}

// `o.idle` connections to the link port that never send a byte, opened on a linked
// server: the threads and memory they cost it, and whether a tab still links and is
// called while they are there.
void connectionsPart(const options& o, const std::string& root, lineReader& reader, benchTab& tab) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  for (int r = 0; r < o.rounds; ++r) {
    std::fprintf(stderr, "  idle connections round %d\n", r + 1);
    tab.setResult(smallResult);
    session s(kind::ours, o, root, reader, tab);
    if (!s.ok) {
      at(key("idle.threads", kind::ours)).failed = s.why;
      continue;
    }
    const pid_t pid = s.proc->id();
    std::vector<int> open;
    open.reserve(static_cast<std::size_t>(o.idle));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(s.port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < o.idle; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (c >= 0) ::close(c);
        at(key("idle.threads", kind::ours)).failed = "connection " + std::to_string(i) + ": " + std::strerror(errno);
        break;
      }
      open.push_back(c);
    }
    // Every connection is the server's too once it has accepted it.
    for (auto until = clock::now() + 30s; countOf(pid, "fd") < static_cast<int>(open.size()) && clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    at(key("idle.threads", kind::ours)).add(countOf(pid, "task"));
    at(key("idle.memory", kind::ours)).add(residentMiB(pid));

    // A tab links again and is called while they are all there.
    tab.unlink();
    const auto t0 = clock::now();
    const bool linked = tab.link(static_cast<std::uint16_t>(s.port), s.token);
    std::optional<std::string> answer;
    for (int i = 0; linked && i < 500 && (!answer || isErrorLine(*answer)); ++i) {
      if (i) std::this_thread::sleep_for(1ms);
      answer = s.call("list_layers", "{}", 30s);
    }
    if (linked && answer && !isErrorLine(*answer)) {
      at(key("idle.link", kind::ours)).add(seconds(clock::now() - t0) * 1000);
    } else {
      at(key("idle.link", kind::ours)).failed = linked ? "no answer to a call" : "the tab did not link";
    }
    for (int c : open) ::close(c);
  }
}

// ---------------------------------------------------------------- the table

std::string number(double v) {
  if (std::isnan(v)) return "-";
  char b[32];
  if (v >= 1000) std::snprintf(b, sizeof b, "%.0f", v);
  else if (v >= 100) std::snprintf(b, sizeof b, "%.1f", v);
  else std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}
std::string ratio(double a, double b) {
  if (std::isnan(a) || std::isnan(b) || b == 0) return "-";
  char s[32];
  std::snprintf(s, sizeof s, "%.2fx", a / b);
  return s;
}

struct row {
  std::string label, figureKey, unit;
  // A target on a ratio: "floor" or "typical" or "base" with a bound; empty: none.
  std::string against;
  double bound = 0;
  bool atMost = true;
  std::string baseKey;  // a further baseline in the same run (coreutils, a bound)
};

std::vector<std::string> verdicts;

void printRow(const row& r) {
  const figure& ours = at(key(r.figureKey, kind::ours));
  const figure& floor = at(key(r.figureKey, kind::floor));
  const figure& typical = at(key(r.figureKey, kind::typical));
  const double o = ours.median(), f = floor.median(), t = typical.median();
  auto cell = [](const figure& x) {
    if (x.have()) return number(x.median());
    return x.failed.empty() ? std::string("-") : std::string("fails");
  };
  const double base = r.baseKey.empty() ? std::nan("") : at(r.baseKey).median();
  std::string target;
  if (!r.against.empty()) {
    const double other = r.against == "floor" ? f : r.against == "typical" ? t : base;
    const double q = o / other;
    char b[96];
    std::snprintf(b, sizeof b, "%s%.2gx %s", r.atMost ? "<=" : ">=", r.bound, r.against.c_str());
    target = b;
    if (!std::isnan(q)) target += (r.atMost ? q <= r.bound : q >= r.bound) ? "  met" : "  MISSED";
    else if (ours.have() && !typical.have() && r.against == "typical") target += "  met (typical fails)";
    else target += "  n/a";
    verdicts.push_back(r.label + ": " + target);
  }
  std::printf("| %-34s | %9s | %9s | %9s | %9s | %9s | %9s | %s\n", (r.label + " " + r.unit).c_str(),
              cell(ours).c_str(), cell(floor).c_str(), cell(typical).c_str(), ratio(o, f).c_str(), ratio(o, t).c_str(),
              r.baseKey.empty() ? "" : (number(base) + " " + ratio(o, base)).c_str(), target.c_str());
}

void header(const char* title, const char* baseName) {
  std::printf("\n%s\n", title);
  std::printf("| %-34s | %9s | %9s | %9s | %9s | %9s | %9s | %s\n", "figure (median)", "ours", "floor", "typical",
              "ours/flr", "ours/typ", baseName, "target");
  std::printf("|%s|\n", std::string(118, '-').c_str());
}

void printFailures() {
  bool any = false;
  for (const auto& [k, f] : results)
    if (!f.failed.empty()) {
      if (!any) std::printf("\nfailures\n");
      any = true;
      std::printf("  %-28s %s\n", k.c_str(), f.failed.c_str());
    }
}

void printTable(const options& o) {
  utsname u{};
  ::uname(&u);
  std::string cpu;
  {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
      if (line.starts_with("model name")) {
        cpu = line.substr(line.find(':') + 2);
        break;
      }
  }
  std::printf("machine: %s, %u cores, %s %s; rounds %d, calls %d, %d in flight\n", cpu.c_str(),
              std::thread::hardware_concurrency(), u.sysname, u.release, o.rounds, o.calls, o.inFlight);
  std::printf("ours = quillomere-mcp, floor = bench/floor, typical = bench/peers/bridge.ts (MCP SDK + ws)\n");

  if (o.parts.count("relay")) {
    header("1. relayed list_layers and ping over standard streams", "");
    printRow({"list_layers p50", "relay.p50", "us", "floor", 1.3, true, ""});
    printRow({"list_layers p99", "relay.p99", "us", "floor", 2.0, true, ""});
    printRow({"list_layers, 64 in flight", "relay.rate", "calls/s", "typical", 4.0, false, ""});
    printRow({"ping p50", "ping.p50", "us", "", 0, true, ""});
    printRow({"ping p99", "ping.p99", "us", "", 0, true, ""});
    printRow({"ping, 64 in flight", "ping.rate", "calls/s", "", 0, true, ""});
    printRow({"peak memory after the calls", "relay.peak", "MiB", "", 0, true, ""});
    if (!o.windowsProgram.empty()) {
      // In the ours column; the last column is the Linux build's figure and the ratio to it.
      printRow({"list_layers p50, .exe/Wine", "relay.wine.p50", "us", "", 0, true, key("relay.p50", kind::ours)});
      printRow({"64 in flight, .exe/Wine", "relay.wine.rate", "calls/s", "", 0, true, key("relay.rate", kind::ours)});
    }
  }
  if (o.parts.count("messages")) {
    header("2a. one large message through the relay (fresh server each)", "tcp MB/s");
    for (const std::size_t mib : o.sizes) {
      const std::string sz = std::to_string(mib);
      const std::string tcp = "tcp." + sz + ".rate";
      {
        row time{"reply " + sz + " MiB (tab->out) time", "reply." + sz + ".time", "ms", "", 0, true, ""};
        if (mib == 64) time.against = "typical", time.bound = 0.1;
        printRow(time);
        printRow({"reply " + sz + " MiB rate", "reply." + sz + ".rate", "MB/s", "", 0, true, tcp});
        // Peak memory against 2 x the largest message + 32 MiB.
        const double message = at(key("reply." + sz + ".message", kind::ours)).median();
        const std::string boundKey = "reply." + sz + ".bound";
        results[boundKey] = {};
        if (!std::isnan(message)) results[boundKey].add(2 * message + 32);
        row peak{"reply " + sz + " MiB peak memory", "reply." + sz + ".peak", "MiB", "", 0, true, boundKey};
        if (mib >= 64) peak.against = "base", peak.bound = 1.0;
        printRow(peak);
        row textTime{"text reply " + sz + " MiB time", "text." + sz + ".time", "ms", "", 0, true, ""};
        if (mib >= 64) textTime.against = "typical", textTime.bound = 0.1;
        printRow(textTime);
        // Peak memory against 1 x the largest message + 32 MiB: the text is escaped
        // from the message where it lies.
        const double textMessage = at(key("text." + sz + ".message", kind::ours)).median();
        const std::string textBound = "text." + sz + ".bound";
        results[textBound] = {};
        if (!std::isnan(textMessage)) results[textBound].add(textMessage + 32);
        row textPeak{"text reply " + sz + " MiB peak memory", "text." + sz + ".peak", "MiB", "", 0, true, textBound};
        if (mib >= 64) textPeak.against = "base", textPeak.bound = 1.0;
        printRow(textPeak);
        printRow({"args " + sz + " MiB (in->tab) time", "args." + sz + ".time", "ms", "", 0, true, ""});
        printRow({"args " + sz + " MiB rate", "args." + sz + ".rate", "MB/s", "", 0, true, tcp});
        printRow({"args " + sz + " MiB peak memory", "args." + sz + ".peak", "MiB", "", 0, true, ""});
      }
    }
  }
  if (o.parts.count("documents")) {
    header("2b. open_document and export (floor: the same largest message relayed)", "coreutils");
    for (const std::size_t mib : o.sizes) {
      const std::string sz = std::to_string(mib);
      for (const std::string op : {"open", "export"}) {
        const std::string label = (op == "open" ? "open_document " : "export ") + sz + " MiB";
        row time{label + " time", op + "." + sz + ".time", "ms", "", 0, true, op + "." + sz + ".time|coreutils"};
        if (mib == 256) time.against = "base", time.bound = 0.5;
        printRow(time);
        if (op == "export")
          printRow({label + " time, disk", op + "." + sz + ".time", "ms", "", 0, true, op + "." + sz + ".time|disk"});
        printRow({label + " rate", op + "." + sz + ".rate", "MB/s", "", 0, true, ""});
        // Peak memory against 2 x the largest message + 32 MiB.
        const double message = at(key(op + "." + sz + ".message", kind::ours)).median();
        const std::string boundKey = op + "." + sz + ".bound";
        results[boundKey] = {};
        if (!std::isnan(message)) results[boundKey].add(2 * message + 32);
        row peak{label + " peak memory", op + "." + sz + ".peak", "MiB", "", 0, true, boundKey};
        if (mib == 256) peak.against = "base", peak.bound = 1.0;
        printRow(peak);
        printRow({label + " largest message", op + "." + sz + ".message", "MiB", "", 0, true, ""});
      }
    }
    std::printf(
        "(coreutils column: base64 -w 0 / base64 -d of the same bytes into a file, ms and ours/that;"
        " for \"time, disk\": the decoded bytes written into a new file, the disk started on every 8 MiB, then fsync;"
        " for peak memory: 2 x largest message + 32 MiB)\n");
  }
  if (o.parts.count("connections")) {
    header(("2c. " + std::to_string(o.idle) + " idle connections to the link port").c_str(), "bound");
    results["idle.threadBound"].add(8);
    results["idle.memoryBound"].add(64);
    printRow({"server threads", "idle.threads", "", "base", 1.0, true, "idle.threadBound"});
    printRow({"server resident memory", "idle.memory", "MiB", "base", 1.0, true, "idle.memoryBound"});
    printRow({"a tab links and is answered", "idle.link", "ms", "", 0, true, ""});
  }
  if (o.parts.count("messages")) {
    std::printf("\nplain loopback TCP copy, same run:");
    for (const std::size_t mib : o.sizes)
      std::printf("  %zu MiB %s MB/s", mib, number(at("tcp." + std::to_string(mib) + ".rate").median()).c_str());
    std::printf("\n");
  }
  printFailures();
  if (!verdicts.empty()) {
    std::printf("\ntargets\n");
    for (const auto& v : verdicts) std::printf("  %s\n", v.c_str());
  }
}

std::vector<std::size_t> parseSizes(const std::string& s) {
  std::vector<std::size_t> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ',')) out.push_back(std::stoul(part));
  return out;
}

}  // namespace
}  // namespace qmcp::bench

int main(int argc, char** argv) {
  using namespace qmcp::bench;
  std::signal(SIGPIPE, SIG_IGN);
  options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    const std::string v = argv[i + 1];
    if (a == "--program") o.program = v;
    else if (a == "--floor") o.floor = v;
    else if (a == "--windows-program") o.windowsProgram = v;
    else if (a == "--wine") o.wine = v;
    else if (a == "--peers") o.peers = v;
    else if (a == "--rounds") o.rounds = std::stoi(v);
    else if (a == "--idle") o.idle = std::stoi(v);
    else if (a == "--calls") o.calls = std::stoi(v);
    else if (a == "--in-flight") o.inFlight = std::stoi(v);
    else if (a == "--lone-only") o.loneOnly = v == "1";
    else if (a == "--sizes") o.sizes = parseSizes(v);
    else if (a == "--limit") o.limit = std::chrono::seconds(std::stoi(v));
    else if (a == "--servers") {
      o.servers.clear();
      std::stringstream in(v);
      std::string p;
      while (std::getline(in, p, ',')) o.servers.insert(p);
    } else if (a == "--parts") {
      o.parts.clear();
      std::stringstream in(v);
      std::string p;
      while (std::getline(in, p, ',')) o.parts.insert(p);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (o.program.empty() || o.floor.empty() || o.peers.empty()) {
    std::fprintf(stderr, "usage: benchDriver --program P --floor F --peers DIR [options]\n");
    return 2;
  }
  o.program = std::filesystem::absolute(o.program);
  o.floor = std::filesystem::absolute(o.floor);
  o.peers = std::filesystem::absolute(o.peers);
  if (!o.windowsProgram.empty()) {
    if (o.wine.empty()) {
      std::fprintf(stderr, "--windows-program needs --wine, the launcher that runs it\n");
      return 2;
    }
    o.windowsProgram = std::filesystem::absolute(o.windowsProgram);
    o.wine = std::filesystem::absolute(o.wine);
  }

  char pattern[] = "/tmp/qmcp-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) return 1;
  const std::string root = made;

  lineReader reader;
  benchTab tab;
  if (o.parts.count("relay")) relayPart(o, root, reader, tab);
  if (o.parts.count("messages")) messagesPart(o, root, reader, tab);
  if (o.parts.count("documents")) documentsPart(o, root, reader, tab);
  if (o.parts.count("connections")) connectionsPart(o, root, reader, tab);
  printTable(o);
  std::filesystem::remove_all(root);
  return 0;
}
