// SPDX-License-Identifier: Apache-2.0
#include "debug_log.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace OrvanePkcs11 {

namespace {
std::atomic<bool> debug_enabled{false};
}

void ReadDebugSetting() {
  // Called by C_Initialize only (see ConfigurationPath, also for why secure_getenv).
  const char* value = secure_getenv("ORVANE_PKCS11_DEBUG");  // NOLINT(concurrency-mt-unsafe)
  debug_enabled = value != nullptr && std::strcmp(value, "1") == 0;
}

void DebugLog(std::string_view message) {
  if (!debug_enabled) return;
  // One write per line, so that lines of several threads do not mix.
  std::string line = "orvane-pkcs11: ";
  line += message;
  line += '\n';
  const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  static_cast<void>(ignored);
}

}  // namespace OrvanePkcs11
