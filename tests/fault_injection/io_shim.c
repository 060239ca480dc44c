/* SPDX-License-Identifier: Apache-2.0 */
/* Faults of writes and renames for the tests, put into a program with LD_PRELOAD:

   ORVANE_FAULT_SHORT_WRITE=K        write() writes at most K bytes a call, as a pipe or a signal may
                                     make it do.
   ORVANE_FAULT_RENAME=SUFFIX        a rename (rename, renameat2) onto a path that ends with SUFFIX
                                     fails with ENOSPC,
   ORVANE_FAULT_RENAME_AFTER=P:Q...  once every path of this list exists (at most 30 seconds are
                                     waited for them), so that the failure comes after other work. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include "settings.h"

ssize_t write(int fd, const void* bytes, size_t size) {
  const unsigned long most = fault_number(fault_setting("ORVANE_FAULT_SHORT_WRITE"));
  if (most > 0 && size > most) size = most;
  return syscall(SYS_write, fd, bytes, size);
}

/* Whether a rename onto `path` is to fail. */
static int rename_fails(const char* path) {
  const char* suffix = fault_setting("ORVANE_FAULT_RENAME");
  const char* after = fault_setting("ORVANE_FAULT_RENAME_AFTER");
  const size_t size = strlen(path);
  if (suffix == NULL || size < strlen(suffix) || strcmp(path + size - strlen(suffix), suffix) != 0) return 0;
  while (after != NULL && *after != '\0') {
    char other[4096];
    const size_t length = strcspn(after, ":");
    if (length < sizeof other) {
      struct stat info;
      int tries;
      memcpy(other, after, length);
      other[length] = '\0';
      for (tries = 0; tries < 3000 && stat(other, &info) != 0; ++tries) {
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
      }
    }
    after += length + (after[length] == ':');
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
