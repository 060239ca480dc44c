// SPDX-License-Identifier: Apache-2.0
// The C interface to identification: the build stamp, the running system and the library's identity.

#include <orvane/orvane.h>

#include <iterator>
#include <string>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/status.hpp"

using OrvaneC::Guarded;

extern "C" {

// Text is produced inside the guard, so an exception thrown while building or writing it is met by
// Guarded before it can cross the C boundary.
orvane_status orvane_build_timestamp(char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    return OrvaneC::WriteText(Orvane::Signature().GetBuildTimeStampString(), buffer, buffer_size, needed);
  });
}

orvane_status orvane_os_version(char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    const auto text = Orvane::Signature().GetWindowsVersionString();
    // Absence is a separate outcome from an empty string: with no text the call returns
    // ORVANE_ABSENT and leaves the buffer and `needed` alone.
    if (!text) return OrvaneC::Fail(ORVANE_ABSENT, "the system gives no version text");
    return OrvaneC::WriteText(*text, buffer, buffer_size, needed);
  });
}

orvane_status orvane_library_info(orvane_info_field field, char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    const Orvane::LibraryInfo info = Orvane::Signature().GetAssemblyInfo();
    const std::string* const fields[] = {
        &info.name,      &info.title,   &info.product, &info.description, &info.configuration,
        &info.trademark, &info.culture, &info.company, &info.copyright,   &info.version_text,
    };
    // A C caller can pass a number outside the enum. With ten entries, -1 and 10 are both refused
    // here, before the array is indexed.
    if (field < 0 || static_cast<std::size_t>(field) >= std::size(fields))
      return OrvaneC::Fail(ORVANE_INVALID_ARGUMENT, "field: " + std::to_string(field) + " names no field");
    return OrvaneC::WriteText(*fields[field], buffer, buffer_size, needed);
  });
}

orvane_status orvane_library_version(int* major, int* minor, int* build, int* revision) {
  return Guarded([&]() -> orvane_status {
    // All four pointers are checked before the first write, so a refused call changes none of
    // them.
    if (major == nullptr || minor == nullptr || build == nullptr || revision == nullptr)
      return OrvaneC::Fail(ORVANE_INVALID_ARGUMENT, "major, minor, build, revision: none may be NULL");
    const Orvane::LibraryVersion version = Orvane::Signature().GetAssemblyInfo().version;
    *major = version.major;
    *minor = version.minor;
    *build = version.build;
    *revision = version.revision;
    return ORVANE_OK;
  });
}

}  // extern "C"
