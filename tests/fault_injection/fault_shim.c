/* SPDX-License-Identifier: Apache-2.0 */
/* Faults for the tests, put into a program with LD_PRELOAD and chosen by its environment:

   ORVANE_FAULT_MALLOC=N         the N-th allocation (malloc, calloc, realloc, memalign, aligned_alloc,
                                 posix_memalign; operator new and OpenSSL allocate through malloc) fails,
                                 as when memory runs out; the ones after it succeed again.
   ORVANE_FAULT_MALLOC_COUNT=FILE  at exit, the number of allocations made is written to FILE.
   ORVANE_FAULT_SHORT_WRITE=K    write() writes at most K bytes a call, as a pipe or a signal may make it.
   ORVANE_FAULT_RENAME=SUFFIX    a rename onto a path that ends with SUFFIX fails with ENOSPC, once every
   ORVANE_FAULT_RENAME_AFTER=P:Q...  path of this list exists (at most 30 seconds are waited), so that
                                 the failure comes after other work has been done.

   The environment is read from /proc/self/environ with system calls alone, since the first
   allocations come before the C library has set up getenv. Under valgrind or a sanitizer, whose own
   allocator comes first, the allocation faults cannot take effect; the count then stays 0. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static char settings[8192]; /* the ORVANE_FAULT_ variables, NAME=VALUE, each ended by NUL */
static size_t settings_size;
static int settings_read;
static unsigned long malloc_to_fail;
static unsigned long allocations;

static long raw_open(const char* path, int flags, int mode) { return syscall(SYS_openat, AT_FDCWD, path, flags, mode); }

static void read_settings(void) {
  static const char prefix[] = "ORVANE_FAULT_";
  char chunk[4096];
  char entry[1024];
  size_t entry_size = 0;
  long fd;
  long n;
  if (__atomic_load_n(&settings_read, __ATOMIC_ACQUIRE)) return;
  fd = raw_open("/proc/self/environ", O_RDONLY | O_CLOEXEC, 0);
  while (fd >= 0 && (n = syscall(SYS_read, fd, chunk, sizeof chunk)) > 0) {
    long i;
    for (i = 0; i < n; ++i) {
      if (chunk[i] != '\0') {
        if (entry_size < sizeof entry - 1) entry[entry_size++] = chunk[i];
        continue;
      }
      entry[entry_size] = '\0';
      if (strncmp(entry, prefix, sizeof prefix - 1) == 0 && settings_size + entry_size + 1 <= sizeof settings) {
        memcpy(settings + settings_size, entry, entry_size + 1);
        settings_size += entry_size + 1;
      }
      entry_size = 0;
    }
  }
  if (fd >= 0) syscall(SYS_close, fd);
  {
    const char* value = NULL;
    size_t at = 0;
    while (at < settings_size) {
      if (strncmp(settings + at, "ORVANE_FAULT_MALLOC=", 20) == 0) value = settings + at + 20;
      at += strlen(settings + at) + 1;
    }
    for (; value != NULL && *value >= '0' && *value <= '9'; ++value) malloc_to_fail = malloc_to_fail * 10 + (unsigned long)(*value - '0');
  }
  __atomic_store_n(&settings_read, 1, __ATOMIC_RELEASE);
}

static const char* setting(const char* name) {
  size_t at = 0;
  const size_t length = strlen(name);
  read_settings();
  while (at < settings_size) {
    if (strncmp(settings + at, name, length) == 0 && settings[at + length] == '=') return settings + at + length + 1;
    at += strlen(settings + at) + 1;
  }
  return NULL;
}

/* Whether this allocation is the one to fail. */
static int fails(void) {
  const unsigned long number = __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
  read_settings();
  if (malloc_to_fail == 0 || number != malloc_to_fail) return 0;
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
  const char* path = setting("ORVANE_FAULT_MALLOC_COUNT");
  char text[32];
  size_t size = 0;
  unsigned long count = __atomic_load_n(&allocations, __ATOMIC_RELAXED);
  long fd;
  if (path == NULL) return;
  do {
    text[sizeof text - 1 - size++] = (char)('0' + count % 10);
    count /= 10;
  } while (count != 0);
  fd = raw_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (syscall(SYS_write, fd, text + sizeof text - size, size) < 0) {
    /* nothing to report it to */
  }
  syscall(SYS_close, fd);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  const char* limit = setting("ORVANE_FAULT_SHORT_WRITE");
  if (limit != NULL) {
    size_t most = 0;
    for (; *limit >= '0' && *limit <= '9'; ++limit) most = most * 10 + (size_t)(*limit - '0');
    if (most > 0 && size > most) size = most;
  }
  return syscall(SYS_write, fd, bytes, size);
}

/* Whether a rename onto `path` is to fail: it ends with ORVANE_FAULT_RENAME. Waits first until every
   path of ORVANE_FAULT_RENAME_AFTER exists. */
static int rename_fails(const char* path) {
  const char* suffix = setting("ORVANE_FAULT_RENAME");
  const char* after = setting("ORVANE_FAULT_RENAME_AFTER");
  size_t path_size = strlen(path);
  if (suffix == NULL || path_size < strlen(suffix) || strcmp(path + path_size - strlen(suffix), suffix) != 0) return 0;
  while (after != NULL && *after != '\0') {
    char other[4096];
    size_t size = strcspn(after, ":");
    int tries;
    if (size < sizeof other) {
      struct stat info;
      memcpy(other, after, size);
      other[size] = '\0';
      for (tries = 0; tries < 3000 && syscall(SYS_newfstatat, AT_FDCWD, other, &info, 0) != 0; ++tries) {
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
      }
    }
    after += size + (after[size] == ':');
  }
  errno = ENOSPC;
  return 1;
}

int rename(const char* from, const char* to) {
  if (rename_fails(to)) return -1;
  return (int)syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
  if (rename_fails(to)) return -1;
  return (int)syscall(SYS_renameat2, from_folder, from, to_folder, to, flags);
}
