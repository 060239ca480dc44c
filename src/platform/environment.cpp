// SPDX-License-Identifier: Apache-2.0
#include "platform/environment.hpp"

#include <gnu/libc-version.h>
#include <sys/utsname.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace Orvane {

// Turns the version texts of the kernel and of glibc into numbers through one parser,
// LeadingVersionNumbers, which reads just the leading dotted digits. A text that does not start
// with a number leaves the system's version absent but makes the C library's version 0.0.0.0.
OperatingSystem Environment::OSVersion() {
  utsname name{};
  if (uname(&name) != 0) throw std::system_error(errno, std::generic_category(), "uname");
  OperatingSystem os;
  os.Platform = PlatformID::Unix;
  os.Version = LeadingVersionNumbers(name.release);
  os.VersionString = std::string(name.sysname) + " " + name.release;
  os.ServicePack = "";
  return os;
}

Version Environment::Version() {
  return LeadingVersionNumbers(gnu_get_libc_version()).value_or(Orvane::Version{});
}

std::optional<Version> LeadingVersionNumbers(std::string_view text) {
  // Checked here because from_chars would also accept a leading minus sign.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::array<int, 4> numbers{};
  const char* position = text.data();
  const char* const end = text.data() + text.size();
  std::size_t count = 0;
  while (count < numbers.size()) {
    const auto [next, error] = std::from_chars(position, end, numbers[count]);
    // A later number too large for an int ends the parse but keeps those before it:
    // "6.99999999999" gives 6.0.0.0.
    if (error != std::errc()) break;
    ++count;
    position = next;
    // A number continues the version only after a dot that is followed by a digit.
    if (position == end || *position != '.' || position + 1 == end || position[1] < '0' || position[1] > '9')
      break;
    ++position;
  }
  if (count == 0) return std::nullopt;  // a first number too large for an int
  return Version{numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace Orvane
