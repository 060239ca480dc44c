#include "platform/console.hpp"

#include <cstdio>

namespace Orvane {

void Console::Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void Console::WriteLine(std::string_view text) {
  flockfile(stdout);
  fwrite_unlocked(text.data(), 1, text.size(), stdout);
  putc_unlocked('\n', stdout);
  funlockfile(stdout);
}

}  // namespace Orvane
