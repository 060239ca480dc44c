// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Orvane {

// The kind of operating system. The first four are the Windows families; on Linux it is always Unix.
enum class PlatformID { Win32S = 0, Win32Windows = 1, Win32NT = 2, WinCE = 3, Unix = 4 };

// Four version numbers; a number a version text does not give is 0.
struct Version {
  int Major = 0;
  int Minor = 0;
  int Build = 0;
  int Revision = 0;
};

// The description of the running operating system.
struct OperatingSystem {
  PlatformID Platform = PlatformID::Unix;
  std::optional<Orvane::Version> Version;  // absent when the system gives no version numbers
  std::string VersionString;               // the full version text, e.g. "Linux 6.1.0-18-amd64"
  std::optional<std::string> ServicePack;  // absent or empty when there is none; on Linux empty
};

// Facts about the running system and the runtime the library runs on. Thread safe; nothing is cached.
struct Environment {
  // The running kernel as `uname` reports it: platform Unix, the full version text "<sysname>
  // <release>", the leading numbers of the release as major, minor and build, an empty service-pack
  // text. Throws std::system_error if `uname` fails.
  static OperatingSystem OSVersion();

  // The version of the C library the process runs on (glibc's own version text, read at run time).
  static Orvane::Version Version();
};

// The dot-separated decimal numbers at the start of `text`, at most four: "6.1.0-18-amd64" gives
// 6.1.0.0 and "2.36" gives 2.36.0.0. Absent when `text` does not begin with a number.
std::optional<Version> LeadingVersionNumbers(std::string_view text);

}  // namespace Orvane
