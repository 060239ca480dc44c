#include "platform/console.hpp"

#include <cstdio>

namespace Orvane {

void Console::Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void Console::WriteLine(std::string_view text) {
  // The stream's lock is recursive, so the locked writes inside it keep the line whole; the unlocked
  // variants would touch the stream's buffer outside libc, where ThreadSanitizer sees no lock.
  flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fwrite("\n", 1, 1, stdout);
  funlockfile(stdout);
}

}  // namespace Orvane
