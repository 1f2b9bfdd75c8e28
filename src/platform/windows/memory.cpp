// platform/windows/memory.cpp: large buffers without large pages. Windows gives them
// only to an account holding the "lock pages in memory" privilege, and they are never
// paged out: not something a helper program may ask of a user's machine. Freed memory
// goes back through the C runtime's heap.
#include "platform/memory.hpp"

#include <malloc.h>

namespace qmcp::platform {

void reserve(std::string& s, std::size_t n) {
  if (n > s.capacity()) s.reserve(n);
}

void giveBackMemory() { (void)::_heapmin(); }

}  // namespace qmcp::platform
