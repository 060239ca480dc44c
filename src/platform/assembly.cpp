// SPDX-License-Identifier: Apache-2.0
#include "platform/assembly.hpp"

#include <features.h>

namespace Orvane {

namespace {

// Builds the version text at compile time from glibc's header macros; the second macro layer makes
// each one's value, not its name, become text.
#define ORVANE_TEXT_OF(x) #x
#define ORVANE_NUMBER_TEXT(x) ORVANE_TEXT_OF(x)

constexpr std::string_view kImageRuntimeVersion =
    "glibc " ORVANE_NUMBER_TEXT(__GLIBC__) "." ORVANE_NUMBER_TEXT(__GLIBC_MINOR__);

#undef ORVANE_NUMBER_TEXT
#undef ORVANE_TEXT_OF

}  // namespace

std::string_view Assembly::ImageRuntimeVersion() { return kImageRuntimeVersion; }

}  // namespace Orvane
