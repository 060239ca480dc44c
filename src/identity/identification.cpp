// SPDX-License-Identifier: Apache-2.0
#include <orvane/library_info.hpp>
#include <orvane/signature.hpp>

#include <string>

#include "identity/build_stamp.hpp"
#include "identity/os_version_text.hpp"
#include "platform/assembly.hpp"
#include "platform/environment.hpp"
#include "platform/runtime_environment.hpp"

namespace Orvane {

// Reports when the library was built, what system it runs on and which version it is. The build
// time and version both come from kBuildStamp, so they describe the same moment, while the system
// text is gathered from the platform at each call and composed by OsVersionText.
std::string Signature::GetBuildTimeStampString() {
  return std::string(kBuildStamp.date_text) + " " + std::string(kBuildStamp.time_text) +
         " (CLR version:" + std::string(Assembly::ImageRuntimeVersion()) + ")";
}

std::optional<std::string> Signature::GetWindowsVersionString() {
  OsVersionFacts facts;
  facts.os = Environment::OSVersion();
  facts.runtime_revision = Environment::Version().Revision;
  facts.runtime_version = RuntimeEnvironment::GetSystemVersion();
  return OsVersionText(facts, debug_print);
}

// Signature is not polymorphic, so the library that defines an instance's type is always this one.
LibraryInfo Signature::GetAssemblyInfo() {
  LibraryInfo info;
  info.name = "Orvane";
  info.title = "Orvane";
  info.product = "Orvane";
  info.company = "Orvane contributors";
  info.copyright = "Copyright (C) 2026 Orvane contributors";
  // The last two numbers come from the build moment: a build on Jul 29 2010 at 17:58:20 is day
  // 3862 and second 64700, halved to 32350, giving "1.0.3862.32350".
  info.version = {1, 0, kBuildStamp.days_since_2000, kBuildStamp.half_seconds};
  info.version_text = std::to_string(info.version.major) + "." + std::to_string(info.version.minor) + "." +
                      std::to_string(info.version.build) + "." + std::to_string(info.version.revision);
  return info;
}

}  // namespace Orvane
