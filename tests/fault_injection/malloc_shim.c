/* SPDX-License-Identifier: Apache-2.0 */
/* Allocation failure for the tests, put into a program with LD_PRELOAD:

   ORVANE_FAULT_MALLOC=N           the N-th allocation fails (malloc, calloc, realloc, memalign,
                                   aligned_alloc, posix_memalign; operator new and OpenSSL allocate
                                   through malloc), as when memory runs out; the ones after succeed.
   ORVANE_FAULT_MALLOC_COUNT=FILE  at exit, the number of allocations made is written to FILE.

   The allocations themselves are the C library's. Under valgrind or a sanitizer, whose allocator the
   program finds first, these functions are never called: the count then stays 0. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>

#include "settings.h"

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static unsigned long allocations;

/* Whether this allocation is the one to fail. */
static int fails(void) {
  static unsigned long to_fail;
  const unsigned long number = __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
  if (number == 1) to_fail = fault_number(fault_setting("ORVANE_FAULT_MALLOC"));
  if (to_fail == 0 || number != to_fail) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return fails() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return fails() ? NULL : __libc_calloc(count, size); }
void* realloc(void* pointer, size_t size) { return fails() ? NULL : __libc_realloc(pointer, size); }
void* memalign(size_t alignment, size_t size) { return fails() ? NULL : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return fails() ? NULL : __libc_memalign(alignment, size); }
int posix_memalign(void** result, size_t alignment, size_t size) {
  void* pointer;
  if (fails()) return ENOMEM;
  pointer = __libc_memalign(alignment, size);
  if (pointer == NULL) return ENOMEM;
  *result = pointer;
  return 0;
}

__attribute__((destructor)) static void report_count(void) {
  const char* path = fault_setting("ORVANE_FAULT_MALLOC_COUNT");
  char text[32];
  size_t size = 0;
  unsigned long count = __atomic_load_n(&allocations, __ATOMIC_RELAXED);
  long fd;
  if (path == NULL) return;
  do {
    text[sizeof text - 1 - size++] = (char)('0' + count % 10);
    count /= 10;
  } while (count != 0);
  fd = fault_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (syscall(SYS_write, fd, text + sizeof text - size, size) < 0) {
    /* nowhere to report it */
  }
  syscall(SYS_close, fd);
}
