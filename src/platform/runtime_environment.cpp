// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime_environment.hpp"

#include <gnu/libc-version.h>

namespace Orvane {

// Reports the glibc loaded now, which may be newer than the build's headers.
std::string RuntimeEnvironment::GetSystemVersion() { return std::string("glibc ") + gnu_get_libc_version(); }

}  // namespace Orvane
