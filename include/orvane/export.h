// SPDX-License-Identifier: Apache-2.0
#ifndef ORVANE_EXPORT_H
#define ORVANE_EXPORT_H

/* Marks a declaration as part of the library's public interface. The library is built with hidden
   visibility, so only what carries this mark is visible outside a shared build of it. Usable from C
   and C++. */
#if defined(__GNUC__) || defined(__clang__)
#define ORVANE_EXPORT __attribute__((visibility("default")))
#else
#define ORVANE_EXPORT
#endif

#endif
