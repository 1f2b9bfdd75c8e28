// tests/support/windows/processInfo.cpp: a process's handles, threads and working set.
#include "support/processInfo.hpp"

#include <cstring>
#include <vector>

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

namespace qmcp::test {
namespace {

// SystemExtendedHandleInformation of NtQuerySystemInformation: every handle of every
// process, with its object type.
struct handleEntry {
  PVOID object;
  ULONG_PTR process;
  ULONG_PTR handle;
  ULONG access;
  USHORT backTrace, type;
  ULONG attributes, reserved;
};
struct handleTable {
  ULONG_PTR count, reserved;
  handleEntry entries[1];
};
// Not among winternl.h's names, and outside its enum's range: the value goes in by copy.
SYSTEM_INFORMATION_CLASS extendedHandleInformation() {
  constexpr int code = 64;
  SYSTEM_INFORMATION_CLASS c{};
  static_assert(sizeof c == sizeof code);
  std::memcpy(&c, &code, sizeof c);
  return c;
}

std::vector<char> allHandles() {
  std::vector<char> buf(1 << 20);
  for (;;) {
    ULONG need = 0;
    const NTSTATUS status =
        ::NtQuerySystemInformation(extendedHandleInformation(), buf.data(), static_cast<ULONG>(buf.size()), &need);
    if (status == static_cast<NTSTATUS>(0xC0000004L)) {  // STATUS_INFO_LENGTH_MISMATCH
      buf.resize(buf.size() * 2);
      continue;
    }
    if (!NT_SUCCESS(status)) return {};
    return buf;
  }
}

// The handles of `pid` that are files, sockets among them (Windows' counterpart of
// open descriptors: events, threads and the like are left out, since a parked thread
// keeps its own); -1 when the system does not list them. The type of a file is learnt
// from a handle of our own on the null device.
int filesOf(int pid) {
  HANDLE probe =
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  const std::vector<char> buf = allHandles();
  ::CloseHandle(probe);
  if (buf.empty() || probe == INVALID_HANDLE_VALUE) return -1;
  const auto* table = reinterpret_cast<const handleTable*>(buf.data());
  int fileType = -1;
  for (ULONG_PTR i = 0; i < table->count; ++i)
    if (table->entries[i].process == ::GetCurrentProcessId() &&
        table->entries[i].handle == reinterpret_cast<ULONG_PTR>(probe))
      fileType = table->entries[i].type;
  if (fileType < 0) return -1;
  int n = 0;
  for (ULONG_PTR i = 0; i < table->count; ++i)
    if (table->entries[i].process == static_cast<ULONG_PTR>(pid) && table->entries[i].type == fileType) ++n;
  return n;
}

}  // namespace

int countOf(int pid, std::string_view what) {
  if (what == "task") {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{.dwSize = sizeof(THREADENTRY32)};
    int n = 0;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
      if (entry.th32OwnerProcessID == static_cast<DWORD>(pid)) ++n;
    ::CloseHandle(snapshot);
    return n;
  }
  if (const int files = filesOf(pid); files >= 0) return files;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return 0;
  DWORD handles = 0;  // every handle: the best this system says
  const BOOL ok = ::GetProcessHandleCount(process, &handles);
  ::CloseHandle(process);
  return ok ? static_cast<int>(handles) : 0;
}

namespace {

bool memoryOf(int pid, PROCESS_MEMORY_COUNTERS& counters) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  const BOOL ok = ::K32GetProcessMemoryInfo(process, &counters, sizeof counters);
  ::CloseHandle(process);
  return ok;
}

}  // namespace

long residentKiB(int pid) {
  PROCESS_MEMORY_COUNTERS counters{};
  return memoryOf(pid, counters) ? static_cast<long>(counters.WorkingSetSize / 1024) : -1;
}

long peakResidentKiB(int pid) {
  PROCESS_MEMORY_COUNTERS counters{};
  return memoryOf(pid, counters) ? static_cast<long>(counters.PeakWorkingSetSize / 1024) : -1;
}

long openFilesAllowed(long want) { return want; }

}  // namespace qmcp::test
