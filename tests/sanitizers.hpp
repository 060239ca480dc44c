// SPDX-License-Identifier: Apache-2.0
// Which sanitizer a test build runs under, for the tests whose measurements a sanitizer changes (its
// shadow memory in resident sizes, its mlock interceptor). GCC and Clang say so differently.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ORVANE_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_TEST_THREAD_SANITIZER 1
#endif
#endif
