// SPDX-License-Identifier: Apache-2.0
// Prints what the PKCS#11 module takes from its environment: the configuration file it would read
// (or "none") and, through a diagnostic line on standard error, whether ORVANE_PKCS11_DEBUG is on;
// and whether it runs with another effective user than its real one. The module's tests run it as it
// is and as a setuid copy.

#include <cstdio>

#include <unistd.h>

#include "configuration.hpp"
#include "debug_log.hpp"

int main() {
  OrvanePkcs11::ReadDebugSetting();
  OrvanePkcs11::DebugLog("debug on");
  const auto path = OrvanePkcs11::ConfigurationPath();
  std::printf("%s\n%s\n", path ? path->c_str() : "none", geteuid() != getuid() ? "setuid" : "plain");
  return 0;
}
