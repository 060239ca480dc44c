// SPDX-License-Identifier: Apache-2.0
// orvane info: the library's build stamp, operating-system text and identity.
#include <cstdio>
#include <optional>
#include <string>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {

int Info() {
  Orvane::Signature signature;
  const Orvane::LibraryInfo library = signature.GetAssemblyInfo();
  const std::optional<std::string> system = signature.GetWindowsVersionString();
  std::printf("build:   %s\n", signature.GetBuildTimeStampString().c_str());
  std::printf("system:  %s\n", system ? system->c_str() : "(unknown)");
  std::printf("library: %s %s, %s\n", library.name.c_str(), library.version_text.c_str(),
              library.copyright.c_str());
  return 0;
}

}  // namespace OrvaneTool
