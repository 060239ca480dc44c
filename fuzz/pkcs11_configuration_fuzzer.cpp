// SPDX-License-Identifier: Apache-2.0
// The PKCS#11 module's configuration parser on arbitrary text.
//
// Defined outcome for every input: one slot per line that holds anything besides blanks and a
// comment, in line order; each slot either a token (a label of 1 to 32 bytes without blanks, a
// path) or a problem that names its line, never both.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "configuration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto slots = OrvanePkcs11::ParseConfiguration(text, "/etc/orvane");

  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  std::size_t previous = 0;
  for (const auto& slot : slots) {
    if (slot.line <= previous || slot.line > lines) std::abort();
    previous = slot.line;
    if (slot.problem.empty()) {
      if (slot.label.empty() || slot.label.size() > OrvanePkcs11::kMaxLabelBytes) std::abort();
      if (slot.label.find_first_of(" \t") != std::string::npos || slot.path.empty()) std::abort();
    } else {
      const std::string prefix = "line " + std::to_string(slot.line) + ": ";
      if (!slot.label.empty() || slot.problem.rfind(prefix, 0) != 0) std::abort();
    }
  }
  return 0;
}
