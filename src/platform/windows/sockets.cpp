// platform/windows/sockets.cpp: reads and gathering writes on a connected socket with
// deadlines, through overlapped WSARecv and WSASend waited on with their events.
//
// Why overlapped: a wait on an event can be joined with the stop signal's event and
// given a time-out, and an operation in progress can be cancelled from any thread
// (CancelIoEx). That is how shutRead and shutBoth end a blocked reader or writer on
// Windows, where shutdown() alone does not wake one. The event's low bit is set, so
// that no completion reaches an I/O completion port the socket may be tied to (Asio
// ties its sockets to its own, which the link never runs).
//
// The stop signal is a manual-reset event: raising it never blocks and it stays
// raised, which is the promise of stopSignal.
#include "platform/sockets.hpp"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/systemError.hpp"
#include "platform/threadOwned.hpp"

namespace qmcp::platform {

namespace {

error socketError(int err) { return error{reasonText(err)}; }
error timedOut() { return error{std::string(timedOutText)}; }
error endOfStream() { return error{std::string(endOfStreamText)}; }

// The milliseconds WaitForMultipleObjects waits for until `deadline`: INFINITE itself
// would never end.
DWORD millisLeft(clock::time_point deadline) { return static_cast<DWORD>(detail::millisLeft(deadline, INFINITE - 1)); }

SOCKET asSocket(socketHandle s) { return static_cast<SOCKET>(s); }

// One event per thread for its overlapped operations, made on first use.
class threadEvent {
 public:
  threadEvent() : event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~threadEvent() {
    if (event) ::CloseHandle(event);
  }
  threadEvent(const threadEvent&) = delete;
  threadEvent& operator=(const threadEvent&) = delete;
  HANDLE event;
};

HANDLE eventOfThisThread() { return ofThisThread<threadEvent>().event; }

// The operations in progress, so that shutRead can end the reads of one socket and
// shutBoth everything on it. A shut that comes before the operation is issued marks
// it, and the operation cancels itself once issued.
struct pending {
  SOCKET s;
  OVERLAPPED* ov;
  bool reading;
  bool cut = false;  // a shut asked for it to end
};
std::mutex pendingMu;  // guards `inProgress`
std::vector<pending*> inProgress;

class registered {
 public:
  registered(SOCKET s, OVERLAPPED* ov, bool reading) : entry{s, ov, reading} {
    std::lock_guard hold(pendingMu);
    inProgress.push_back(&entry);
  }
  ~registered() {
    std::lock_guard hold(pendingMu);
    std::erase(inProgress, &entry);
  }
  registered(const registered&) = delete;
  registered& operator=(const registered&) = delete;
  [[nodiscard]] bool cut() {
    std::lock_guard hold(pendingMu);
    return entry.cut;
  }

 private:
  pending entry;
};

// Marks and cancels the operations on `s` (reads only, or all), under the lock so
// that none ends and is reused meanwhile.
void cutPending(SOCKET s, bool readsOnly) {
  std::lock_guard hold(pendingMu);
  for (pending* p : inProgress) {
    if (p->s != s || (readsOnly && !p->reading)) continue;
    p->cut = true;
    (void)::CancelIoEx(reinterpret_cast<HANDLE>(s), p->ov);
  }
}

// Waits for an issued operation to end: the stop event, the deadline or a shut may cut
// it short, and then it is cancelled and its end awaited. `why` says which came first.
enum class ended { done, stopped, timedOut };
ended awaitOperation(SOCKET s, OVERLAPPED& ov, registered& reg, HANDLE stop,
                     std::optional<clock::time_point> deadline) {
  HANDLE event = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(ov.hEvent) & ~std::uintptr_t(1));
  ended why = ended::done;
  if (reg.cut()) {
    (void)::CancelIoEx(reinterpret_cast<HANDLE>(s), &ov);  // shut before it was issued
  } else {
    HANDLE handles[2];
    DWORD count = 0;
    if (stop) handles[count++] = stop;  // first: a stop wins over bytes that keep coming
    handles[count++] = event;
    for (;;) {
      const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, deadline ? millisLeft(*deadline) : INFINITE);
      if (r == WAIT_OBJECT_0 + count - 1) break;  // the operation ended
      if (r == WAIT_TIMEOUT) {
        if (deadline && clock::now() < *deadline) continue;  // woke early: rounding
        why = ended::timedOut;
      } else {
        why = ended::stopped;  // the stop event, or a failed wait, which must not spin
      }
      (void)::CancelIoEx(reinterpret_cast<HANDLE>(s), &ov);
      break;
    }
  }
  return why;
}

}  // namespace

stopSignal::stopSignal() : handle(reinterpret_cast<socketHandle>(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

stopSignal::~stopSignal() {
  if (handle) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool stopSignal::valid() const { return handle != 0; }

void stopSignal::raise() {
  if (handle) (void)::SetEvent(reinterpret_cast<HANDLE>(handle));
}

std::expected<std::size_t, error> receive(socketHandle sh, std::span<char> into,
                                          std::optional<clock::time_point> deadline, const stopSignal* stop) {
  const SOCKET s = asSocket(sh);
  HANDLE stopEvent = stop && stop->valid() ? reinterpret_cast<HANDLE>(stop->handle) : nullptr;
  if (stopEvent && ::WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) return std::unexpected(endOfStream());
  HANDLE event = eventOfThisThread();
  if (!event) return std::unexpected(socketError(static_cast<int>(::GetLastError())));

  for (;;) {
    OVERLAPPED ov{};
    ::ResetEvent(event);
    ov.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event) | 1);
    WSABUF buf{.len = static_cast<ULONG>(std::min<std::size_t>(into.size(), 1u << 30)), .buf = into.data()};
    DWORD got = 0, flags = 0;
    registered reg(s, &ov, true);
    ended why = ended::done;
    if (::WSARecv(s, &buf, 1, &got, &flags, &ov, nullptr) != 0) {
      const int err = ::WSAGetLastError();
      if (err != WSA_IO_PENDING) {
        if (err == WSAESHUTDOWN) return std::unexpected(endOfStream());  // after shutRead, as on POSIX
        return std::unexpected(socketError(err));
      }
      why = awaitOperation(s, ov, reg, stopEvent, deadline);
    }
    // Completed at once or now: the result is in the OVERLAPPED either way.
    const bool ok = ::WSAGetOverlappedResult(s, &ov, &got, TRUE, &flags);
    const int err = ok ? 0 : ::WSAGetLastError();
    if (why == ended::stopped) return std::unexpected(endOfStream());
    if (ok && got > 0) return static_cast<std::size_t>(got);  // bytes, even on a time-out's heels
    if (ok) return std::unexpected(endOfStream());
    if (err == WSA_OPERATION_ABORTED || err == ERROR_OPERATION_ABORTED) {
      if (why == ended::timedOut) return std::unexpected(timedOut());
      return std::unexpected(endOfStream());  // cut by shutRead or shutBoth
    }
    if (err == WSAESHUTDOWN) return std::unexpected(endOfStream());
    if (err == WSAEWOULDBLOCK) continue;
    return std::unexpected(socketError(err));
  }
}

std::expected<void, error> sendAll(socketHandle sh, std::span<const std::string_view> parts,
                                   clock::time_point deadline) {
  const SOCKET s = asSocket(sh);
  HANDLE event = eventOfThisThread();
  if (!event) return std::unexpected(socketError(static_cast<int>(::GetLastError())));
  // Each WSASend takes at most this much: the system locks the pages of an overlapped
  // send in memory until it ends, so a message of hundreds of MiB goes in slices.
  constexpr std::size_t slice = 4 << 20;
  std::vector<std::string_view> left;
  for (auto part : parts)
    if (!part.empty()) left.push_back(part);
  std::size_t first = 0;
  std::vector<WSABUF> bufs;
  while (first < left.size()) {
    if (clock::now() >= deadline) return std::unexpected(timedOut());
    bufs.clear();
    std::size_t taken = 0;
    for (std::size_t i = first; i < left.size() && taken < slice && bufs.size() < 64; ++i) {
      const std::size_t n = std::min(left[i].size(), slice - taken);
      bufs.push_back({.len = static_cast<ULONG>(n), .buf = const_cast<char*>(left[i].data())});
      taken += n;
    }
    OVERLAPPED ov{};
    ::ResetEvent(event);
    ov.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event) | 1);
    DWORD sent = 0, flags = 0;
    registered reg(s, &ov, false);
    ended why = ended::done;
    if (::WSASend(s, bufs.data(), static_cast<DWORD>(bufs.size()), &sent, 0, &ov, nullptr) != 0) {
      const int err = ::WSAGetLastError();
      if (err != WSA_IO_PENDING) return std::unexpected(socketError(err));
      why = awaitOperation(s, ov, reg, nullptr, deadline);
    }
    const bool ok = ::WSAGetOverlappedResult(s, &ov, &sent, TRUE, &flags);
    if (!ok) {
      const int err = ::WSAGetLastError();
      if ((err == WSA_OPERATION_ABORTED || err == ERROR_OPERATION_ABORTED) && why == ended::timedOut)
        return std::unexpected(timedOut());
      return std::unexpected(socketError(err == ERROR_OPERATION_ABORTED ? WSA_OPERATION_ABORTED : err));
    }
    std::size_t done = sent;
    while (first < left.size() && done >= left[first].size()) done -= left[first++].size();
    if (first < left.size()) left[first].remove_prefix(done);
  }
  return {};
}

void prepareListener(socketHandle s) {
  // Never SO_REUSEADDR here: on Windows it lets a second socket take a port that is in use.
  const BOOL on = TRUE;
  (void)::setsockopt(asSocket(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

std::expected<std::size_t, error> sendNow(socketHandle, std::span<const std::string_view>) {
  // An overlapped socket has no send that never waits, and asking whether it has room
  // (WSAPoll) is an operation of its own that Wine may report to the completion port
  // the socket is still tied to: the caller sends as usual, on a thread that may wait.
  return 0;
}

std::expected<socketHandle, error> duplicateSocket(socketHandle s) {
  WSAPROTOCOL_INFOW info{};
  if (::WSADuplicateSocketW(asSocket(s), ::GetCurrentProcessId(), &info) != 0)
    return std::unexpected(socketError(::WSAGetLastError()));
  const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (copy == INVALID_SOCKET) return std::unexpected(socketError(::WSAGetLastError()));
  return static_cast<socketHandle>(copy);
}

void closeSocket(socketHandle s) { (void)::closesocket(asSocket(s)); }

void shutWrite(socketHandle s) { (void)::shutdown(asSocket(s), SD_SEND); }

void shutRead(socketHandle s) {
  (void)::shutdown(asSocket(s), SD_RECEIVE);
  cutPending(asSocket(s), true);
}

namespace {

// Whether `s` is listening.
bool isListening(SOCKET s) {
  BOOL listening = FALSE;
  int size = sizeof listening;
  return ::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &size) == 0 && listening;
}

// A blocked accept() is cancelled, but one about to be entered would still wait: a
// connection of our own, left in the backlog, makes that one return at once too.
void wakeAccept(SOCKET listener) {
  sockaddr_storage at{};
  int size = sizeof at;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) return;
  SOCKET c = ::socket(at.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (c == INVALID_SOCKET) return;
  u_long nonBlocking = 1;
  (void)::ioctlsocket(c, FIONBIO, &nonBlocking);
  if (::connect(c, reinterpret_cast<sockaddr*>(&at), size) != 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
    WSAPOLLFD p{.fd = c, .events = POLLWRNORM, .revents = 0};
    (void)::WSAPoll(&p, 1, 1000);  // loopback: at once, unless the backlog is full
  }
  ::closesocket(c);
}

}  // namespace

void shutBoth(socketHandle sh) {
  const SOCKET s = asSocket(sh);
  if (isListening(s)) {
    (void)::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
    wakeAccept(s);
    return;
  }
  (void)::shutdown(s, SD_BOTH);
  cutPending(s, false);
  (void)::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);  // what was issued by others than receive and sendAll
}

}  // namespace qmcp::platform
