// SPDX-License-Identifier: Apache-2.0
// The PKCS#11 module's configuration parser on arbitrary text.
//
// Defined outcome for every input: at most one slot per line that holds anything besides blanks
// and a comment; the slots of token and other lines in line order, then those of the certificate
// lines that cannot be used; each slot either a token (a label of 1 to 32 bytes without blanks, a
// path) or a problem that names its line, never both.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "configuration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto slots = OrvanePkcs11::ParseConfiguration(text, "/etc/orvane");

  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  std::size_t previous = 0;
  bool certificate_problems = false;  // past the slots in line order
  std::set<std::size_t> seen;
  for (const auto& slot : slots) {
    if (slot.line == 0 || slot.line > lines || !seen.insert(slot.line).second) std::abort();
    if (slot.line < previous) certificate_problems = true;
    if (certificate_problems && slot.problem.empty()) std::abort();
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
