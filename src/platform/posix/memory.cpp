// platform/posix/memory.cpp: huge pages under large buffers, through madvise
// (MADV_HUGEPAGE is Linux only), and freed memory handed back (malloc_trim: glibc only).
#include "platform/memory.hpp"

#include <cstdint>

#include <malloc.h>
#include <sys/mman.h>

namespace qmcp::platform {
namespace {

constexpr std::uintptr_t hugePage = 2 << 20;

// Only the whole huge pages inside the buffer can be backed by huge pages; a buffer
// of a few of them gains little.
void adviseHugePages(std::string& s) {
  if (s.capacity() < 4 * hugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(s.data());
  const auto from = (start + hugePage - 1) & ~(hugePage - 1);
  const auto to = (start + s.capacity()) & ~(hugePage - 1);
  // An address rounded to a page boundary inside the buffer: a pointer again for madvise.
  if (to > from)
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

void reserve(std::string& s, std::size_t n) {
  if (n <= s.capacity()) return;
  s.reserve(n);
  adviseHugePages(s);
}

void giveBackMemory() { (void)::malloc_trim(0); }

}  // namespace qmcp::platform
