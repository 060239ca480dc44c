// SPDX-License-Identifier: Apache-2.0
#include "platform/console.hpp"

#include <cstdio>

namespace Orvane {

// Write errors are not reported, here or in WriteLine: standard output is best effort, as the console it
// stands for.
void Console::Write(std::string_view text) {
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
}

void Console::WriteLine(std::string_view text) {
  // The stream's lock is recursive, so the locked writes inside it keep the line whole; the unlocked
  // variants would touch the stream's buffer outside libc, where ThreadSanitizer sees no lock.
  flockfile(stdout);
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
  static_cast<void>(std::fwrite("\n", 1, 1, stdout));
  funlockfile(stdout);
}

}  // namespace Orvane
