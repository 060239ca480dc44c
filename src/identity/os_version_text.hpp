// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace Orvane {

// What the operating-system version text is made of, as the platform reports it.
struct OsVersionFacts {
  OperatingSystem os;                          // Environment::OSVersion()
  int runtime_revision = 0;                    // Environment::Version().Revision
  std::optional<std::string> runtime_version;  // RuntimeEnvironment::GetSystemVersion()
};

// The name of a platform identifier, as the diagnostic line "Operating system: " shows it.
std::string_view PlatformName(PlatformID platform);

// Composes the text of Signature::GetWindowsVersionString from `facts`: the full version text and a
// space (only when the version numbers are present), the service-pack text, then "(CLR version:",
// the runtime version and ")" (only when it is present). Absent only when all three parts are absent.
// While `debug_print` is set it writes its diagnostic texts to standard output as it goes.
std::optional<std::string> OsVersionText(const OsVersionFacts& facts, bool debug_print);

}  // namespace Orvane
