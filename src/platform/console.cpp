#include "platform/console.hpp"

#include <cstdio>

namespace Orvane {

// Output errors are not reported: standard output is best effort, as the console it stands for.
void Console::Write(std::string_view text) {
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
}

void Console::WriteLine(std::string_view text) {
  flockfile(stdout);
  fwrite_unlocked(text.data(), 1, text.size(), stdout);
  // The stream is locked above, which is what makes the unlocked call safe here.
  putc_unlocked('\n', stdout);  // NOLINT(concurrency-mt-unsafe)
  funlockfile(stdout);
}

}  // namespace Orvane
