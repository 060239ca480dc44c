// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace Orvane {

// The four numbers of the library's version: 1.0.b.r, where b and r are stamped by the build (b the
// days since 1 January 2000, r the seconds since midnight halved, both in UTC).
struct LibraryVersion {
  int major = 0;
  int minor = 0;
  int build = 0;
  int revision = 0;

  bool operator==(const LibraryVersion&) const = default;
};

// The identity record of the library module. Empty texts stand for fields the library does not set;
// an empty `culture` is the neutral culture.
struct LibraryInfo {
  std::string name;
  std::string title;
  std::string product;
  std::string description;
  std::string configuration;
  std::string trademark;
  std::string culture;
  std::string company;
  std::string copyright;
  LibraryVersion version;
  std::string version_text;  // `version` as "1.0.b.r"

  bool operator==(const LibraryInfo&) const = default;
};

}  // namespace Orvane
