// SPDX-License-Identifier: Apache-2.0
#include "identity/os_version_text.hpp"

#include "platform/console.hpp"

namespace Orvane {

// Builds the operating-system text from facts gathered beforehand, appending each part that is
// present and leaving the result absent until the first one is. The optional diagnostics are
// printed along the way and do not change the result.
std::string_view PlatformName(PlatformID platform) {
  switch (platform) {
    case PlatformID::Win32S:
      return "Win32S";
    case PlatformID::Win32Windows:
      return "Win32Windows";
    case PlatformID::Win32NT:
      return "Win32NT";
    case PlatformID::Unix:
      return "Unix";
    case PlatformID::WinCE:
      break;
  }
  return "WinCE";
}

std::optional<std::string> OsVersionText(const OsVersionFacts& facts, bool debug_print) {
  const OperatingSystem& os = facts.os;
  if (debug_print) {
    Console::Write("Operating system: ");
    Console::WriteLine(PlatformName(os.Platform));
  }

  std::optional<std::string> result;
  if (os.Version) {
    if (debug_print) {
      // The line's defined form: the build number first, and the runtime's revision, not the
      // system's, as the fourth number.
      Console::Write("OS Version: ");
      // Build 7601 of version 6.1 with runtime revision 42 prints as "7601.6.1.42".
      Console::WriteLine(std::to_string(os.Version->Build) + "." + std::to_string(os.Version->Major) + "." +
                         std::to_string(os.Version->Minor) + "." + std::to_string(facts.runtime_revision));
      Console::WriteLine("This operating system is " + os.VersionString);
    }
    result = os.VersionString + " ";
  }

  if (os.ServicePack) {
    if (debug_print) Console::Write("SP: " + *os.ServicePack);
    // value_or("") lets this part start the text when no version came before it. A service pack
    // that is present but empty still makes the result present.
    result = result.value_or("") + *os.ServicePack;
  }

  // No space is added here: version "V", pack "SP1" and runtime "R" give "V SP1(CLR version:R)".
  if (facts.runtime_version) result = result.value_or("") + "(CLR version:" + *facts.runtime_version + ")";
  return result;
}

}  // namespace Orvane
