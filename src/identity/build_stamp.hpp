// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace Orvane {

// The moment the library was built, in UTC, taken once by the build (from SOURCE_DATE_EPOCH when it
// is set) so that the texts and the numbers always agree.
struct BuildStamp {
  std::string_view date_text;  // "Jul 29 2010": month, day padded with a space, year
  std::string_view time_text;  // "17:58:20"
  int days_since_2000;         // whole days since 1 January 2000: the version's build number
  int half_seconds;            // seconds since midnight, halved and rounded down: its revision
};

// Defined in the source that the build generates afresh on every build.
extern const BuildStamp kBuildStamp;

}  // namespace Orvane
