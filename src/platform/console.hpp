// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace Orvane {

// Standard output. Each call writes its text as one piece under the stream's lock, so lines written
// by concurrent calls never tear.
struct Console {
  // Writes `text` without a line end.
  static void Write(std::string_view text);
  // Writes `text` and a line end.
  static void WriteLine(std::string_view text);
};

}  // namespace Orvane
