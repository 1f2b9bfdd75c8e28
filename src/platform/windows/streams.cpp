// platform/windows/streams.cpp: standard streams as the handles Windows gives, read and
// written with ReadFile and WriteFile, so that no C runtime translation of line ends
// or of Ctrl-Z ever touches a protocol line; text for a console goes out as UTF-16.
#include "platform/streams.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <winternl.h>

namespace qmcp::platform {
namespace {

HANDLE asHandle(fileHandle h) { return static_cast<HANDLE>(h); }

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode);
}

// FilePipeLocalInformation of NtQueryInformationFile, which winternl.h leaves out.
struct pipeLocalInformation {
  ULONG namedPipeType, namedPipeConfiguration, maximumInstances, currentInstances, inboundQuota, readDataAvailable,
      outboundQuota, writeQuotaAvailable, namedPipeState, namedPipeEnd;
};
constexpr auto filePipeLocalInformation = static_cast<FILE_INFORMATION_CLASS>(24);

}  // namespace

standardStreams standardHandles() {
  // The program reads and writes the handles themselves; the C runtime's streams are
  // put in binary mode too, so that nothing written through them (a library's
  // message) can turn "\n" into "\r\n" inside a protocol line.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  return {.in = ::GetStdHandle(STD_INPUT_HANDLE),
          .out = ::GetStdHandle(STD_OUTPUT_HANDLE),
          .err = ::GetStdHandle(STD_ERROR_HANDLE)};
}

std::ptrdiff_t readSome(fileHandle in, std::span<char> buf) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (::ReadFile(asHandle(in), buf.data(), want, &n, nullptr)) return static_cast<std::ptrdiff_t>(n);
  // The writer closed its end of the pipe: the end of input, as a read of 0 on POSIX.
  const DWORD err = ::GetLastError();
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  return -1;
}

bool writeAll(fileHandle out, std::string_view data) {
  HANDLE h = asHandle(out);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  if (isConsole(h)) {
    // WriteFile would show UTF-8 in the console's code page, every "…" as mojibake.
    // Bytes that are no UTF-8 (a name from outside, say) show as U+FFFD.
    const int size = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    std::wstring wide(static_cast<std::size_t>(size), L'\0');  // never more UTF-16 units than bytes
    const int units = size == 0 ? 0 : ::MultiByteToWideChar(CP_UTF8, 0, data.data(), size, wide.data(), size);
    wide.resize(static_cast<std::size_t>(std::max(units, 0)));
    std::wstring_view left = wide;
    while (!left.empty()) {
      DWORD n = 0;
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left.size(), 16 << 10));
      if (!::WriteConsoleW(h, left.data(), piece, &n, nullptr) || n == 0) return false;
      left.remove_prefix(n);
    }
    return true;
  }
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(h, data.data(), piece, &n, nullptr)) return false;
    data.remove_prefix(n);
  }
  return true;
}

streamKind kindOf(fileHandle out) {
  switch (::GetFileType(asHandle(out))) {
    case FILE_TYPE_DISK: return streamKind::file;
    case FILE_TYPE_PIPE: return streamKind::pipe;
    default: return streamKind::other;  // a console, the null device, a socket
  }
}

namespace {

// Whether a pipe takes `size` bytes at once: when they fit the room left in its buffer
// (the write quota). The quota reads low, even 0, while the reader waits in a read of
// its own, and never reads higher than the room there is: a false answer costs a
// thread, a wrong true would hold the caller until the reader reads.
bool pipeTakesNow(HANDLE h, std::size_t size) {
  IO_STATUS_BLOCK io{};
  pipeLocalInformation info{};
  if (!NT_SUCCESS(::NtQueryInformationFile(h, &io, &info, sizeof info, filePipeLocalInformation))) return false;
  return size <= info.writeQuotaAvailable;
}

}  // namespace

bool writeNow(fileHandle out, streamKind kind, std::string_view data) {
  if (kind == streamKind::file) {
    (void)writeAll(out, data);
    return true;
  }
  if (kind != streamKind::pipe || data.size() > wholeWrite || !pipeTakesNow(asHandle(out), data.size())) return false;
  (void)writeAll(out, data);
  return true;
}

bool isTerminal(fileHandle in) { return isConsole(asHandle(in)); }

// A Windows pipe's buffer is fixed by whoever made the pipe.
void widenPipe(fileHandle) {}

// Windows has no SIGPIPE: a write to a pipe whose reader left fails with an error.
void ignoreBrokenPipes() {}

waker::waker() {
  // Auto-reset: the wait that sees it raised lowers it.
  HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event) readEnd = event;  // else waits end by their limit
}

waker::~waker() {
  if (readEnd != invalidFile) ::CloseHandle(asHandle(readEnd));
}

void waker::raise() {
  if (readEnd != invalidFile) ::SetEvent(asHandle(readEnd));
}

namespace {

// FILE_PIPE_DISCONNECTED_STATE and FILE_PIPE_CLOSING_STATE: the other end has gone.
constexpr ULONG pipeDisconnected = 1, pipeClosing = 4;

// Whether the writer of pipe `h` has gone. The pipe's state says so even while unread
// bytes are left in it, where a peek still succeeds; the peek covers a system that
// leaves the state out.
bool pipeHungUp(HANDLE h) {
  IO_STATUS_BLOCK io{};
  pipeLocalInformation info{};
  if (NT_SUCCESS(::NtQueryInformationFile(h, &io, &info, sizeof info, filePipeLocalInformation)) &&
      (info.namedPipeState == pipeClosing || info.namedPipeState == pipeDisconnected))
    return true;
  DWORD available = 0;
  if (::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return false;
  const DWORD err = ::GetLastError();
  return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

waited waitForHangUp(fileHandle in, waker& wake, std::chrono::milliseconds limit) {
  // No wait on an anonymous pipe's hang-up exists that leaves its bytes unread: look
  // at it between short waits for the waker.
  constexpr std::chrono::milliseconds look{40};
  const bool pipe = ::GetFileType(asHandle(in)) == FILE_TYPE_PIPE;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pipe && pipeHungUp(asHandle(in))) return waited::hungUp;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return waited::timedOut;
    const auto slice = static_cast<DWORD>(std::min(left, look).count());
    if (wake.readEnd == invalidFile) {
      ::Sleep(slice);
      continue;
    }
    if (::WaitForSingleObject(asHandle(wake.readEnd), slice) == WAIT_OBJECT_0) return waited::raised;
  }
}

}  // namespace qmcp::platform
