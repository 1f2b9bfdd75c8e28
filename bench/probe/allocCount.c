// bench/probe/allocCount.c: an LD_PRELOAD counter of heap allocations, by thread. At
// exit it writes, to the file named by ALLOC_COUNT_OUT, one line per thread that
// allocated: its rank in the order threads first allocated, its name, how many malloc/calloc/realloc/aligned calls it made and how
// many bytes they asked for. A probe for profiling runs, never linked into anything.
//
//   cc -O2 -shared -fPIC -o allocCount.so bench/probe/allocCount.c
//   ALLOC_COUNT_OUT=counts.txt LD_PRELOAD=./allocCount.so program ...
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);

enum { slots = 256 };

struct slot {
  atomic_int tid;
  char name[16];
  atomic_ulong calls, bytes;
};

static struct slot table[slots];
static __thread struct slot* mine;

// The calling thread's slot, claimed on its first allocation (its name read then).
static struct slot* own(void) {
  if (mine) return mine;
  const int tid = (int)syscall(SYS_gettid);
  for (int i = 0; i < slots; ++i) {
    int free = 0;
    if (atomic_compare_exchange_strong(&table[i].tid, &free, tid)) {
      prctl(PR_GET_NAME, table[i].name, 0, 0, 0);
      mine = &table[i];
      return mine;
    }
  }
  return &table[slots - 1];  // more threads than slots: the last one takes the rest
}

static void count(size_t n) {
  struct slot* s = own();
  atomic_fetch_add_explicit(&s->calls, 1, memory_order_relaxed);
  atomic_fetch_add_explicit(&s->bytes, n, memory_order_relaxed);
}

void* malloc(size_t n) {
  count(n);
  return __libc_malloc(n);
}
void* calloc(size_t k, size_t n) {
  count(k * n);
  return __libc_calloc(k, n);
}
void* realloc(void* p, size_t n) {
  count(n);
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  count(n);
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  count(n);
  return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n) {
  count(n);
  *p = __libc_memalign(a, n);
  return *p ? 0 : 12;
}
void free(void* p) { __libc_free(p); }

static void report(void) {
  const char* path = getenv("ALLOC_COUNT_OUT");
  if (!path) return;
  FILE* f = fopen(path, "w");
  if (!f) return;
  for (int i = 0; i < slots; ++i) {
    if (!atomic_load(&table[i].tid)) continue;
    fprintf(f, "%d %s %lu %lu\n", i, table[i].name, atomic_load(&table[i].calls),
            atomic_load(&table[i].bytes));
  }
  fclose(f);
}

// The program leaves through _Exit, which runs no destructors: the report goes first.
_Noreturn void _Exit(int status) {
  report();
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

__attribute__((destructor)) static void atEnd(void) { report(); }
