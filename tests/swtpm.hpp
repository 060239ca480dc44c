// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Orvane::testing {

// A software TPM 2.0 (swtpm) of the test's own: started on loopback ports picked free at run time, with
// a state directory of its own (so two of them are two machines), ended by its process id when the
// object goes away, on every path.
class Swtpm {
 public:
  // Starts one, or gives the reason it cannot (swtpm missing). Under ORVANE_REQUIRE_INTEROP=1 a missing
  // swtpm is no reason: the caller fails instead of skipping (see Unavailable).
  static std::optional<Swtpm> Start(std::string* reason);
  ~Swtpm();
  Swtpm(Swtpm&& other) noexcept;
  Swtpm& operator=(Swtpm&&) = delete;
  Swtpm(const Swtpm&) = delete;
  Swtpm& operator=(const Swtpm&) = delete;

  // The tpm2-tss TCTI configuration that reaches it.
  std::string Tcti() const;

  // Extends PCR `pcr` of the sha256 bank with one byte, or resets it (16 and 23 are resettable).
  void ExtendPcr(std::uint32_t pcr) const;
  void ResetPcr(std::uint32_t pcr) const;

  // How many transient objects and sessions the TPM holds now: 0 after every load or seal.
  std::uint32_t HandlesInUse() const;

 private:
  Swtpm() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path state_;
};

// True when missing clients fail the test instead of skipping it (CI sets ORVANE_REQUIRE_INTEROP=1).
bool InteropRequired();

// A loopback TCP port with nothing listening on it now.
int ClosedPort();

}  // namespace Orvane::testing
