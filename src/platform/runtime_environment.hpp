// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace Orvane {

// The runtime the library runs on: on Linux, the C library of the running process.
struct RuntimeEnvironment {
  // The version text of the running C library, e.g. "glibc 2.36", read at run time. Thread safe.
  static std::string GetSystemVersion();
};

}  // namespace Orvane
