/* SPDX-License-Identifier: Apache-2.0 */
/* The settings of the tests' fault shims (programs get them through LD_PRELOAD): the environment's
   ORVANE_FAULT_ variables, read from /proc/self/environ with system calls alone, since a shim may be
   called before the C library has set up getenv (the first allocations come from the dynamic
   loader). Read once, when the shim is loaded (or on an earlier first call from the loader). */
#ifndef ORVANE_FAULT_SETTINGS_H
#define ORVANE_FAULT_SETTINGS_H

#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static char fault_settings[8192]; /* NAME=VALUE, each ended by NUL */
static size_t fault_settings_size;
static int fault_settings_read;

static long fault_open(const char* path, int flags, int mode) {
  return syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

static void fault_read_settings(void) {
  static const char prefix[] = "ORVANE_FAULT_";
  char chunk[4096];
  char entry[2048];
  size_t entry_size = 0;
  long fd;
  long n;
  if (__atomic_load_n(&fault_settings_read, __ATOMIC_ACQUIRE)) return;
  fd = fault_open("/proc/self/environ", O_RDONLY | O_CLOEXEC, 0);
  while (fd >= 0 && (n = syscall(SYS_read, fd, chunk, sizeof chunk)) > 0) {
    long i;
    for (i = 0; i < n; ++i) {
      if (chunk[i] != '\0') {
        if (entry_size < sizeof entry - 1) entry[entry_size++] = chunk[i];
        continue;
      }
      entry[entry_size] = '\0';
      if (strncmp(entry, prefix, sizeof prefix - 1) == 0 &&
          fault_settings_size + entry_size + 1 <= sizeof fault_settings) {
        memcpy(fault_settings + fault_settings_size, entry, entry_size + 1);
        fault_settings_size += entry_size + 1;
      }
      entry_size = 0;
    }
  }
  if (fd >= 0) syscall(SYS_close, fd);
  __atomic_store_n(&fault_settings_read, 1, __ATOMIC_RELEASE);
}

/* The settings are read when the shim is loaded, before the program's main and any thread of it, so
   that two threads never make the first call at once. */
__attribute__((constructor)) static void fault_settings_at_load(void) { fault_read_settings(); }

/* The value of the variable `name`, or NULL. */
static const char* fault_setting(const char* name) {
  size_t at = 0;
  const size_t length = strlen(name);
  fault_read_settings();
  while (at < fault_settings_size) {
    if (strncmp(fault_settings + at, name, length) == 0 && fault_settings[at + length] == '=')
      return fault_settings + at + length + 1;
    at += strlen(fault_settings + at) + 1;
  }
  return NULL;
}

/* The decimal number that `text` starts with; 0 for none or NULL. */
static unsigned long fault_number(const char* text) {
  unsigned long value = 0;
  for (; text != NULL && *text >= '0' && *text <= '9'; ++text) value = value * 10 + (unsigned long)(*text - '0');
  return value;
}

#endif
