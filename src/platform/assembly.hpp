// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace Orvane {

// What the library module knows about itself.
struct Assembly {
  // The version text of the C library the library was compiled against, e.g. "glibc 2.36". Fixed
  // when the library is built.
  static std::string_view ImageRuntimeVersion();
};

}  // namespace Orvane
