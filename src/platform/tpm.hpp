// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_bytes.hpp"

namespace Orvane {

// A secret sealed by a TPM 2.0 under the storage primary key that the TPM makes afresh from its owner
// hierarchy with the TCG's ECC P-256 SRK template: the public and private areas of a sealed data object,
// each as its marshalled TPM2B, the name of the primary it was sealed under, and the PCR policy that
// unsealing must satisfy, if any. None of it is secret: only the TPM that sealed it can load it.
struct SealedSecret {
  // The PCRs of the sha256 bank that the object's policy names, in ascending order, with the values
  // they had when it was sealed; empty: no policy, the object unseals with an empty authorization.
  struct Pcr {
    std::uint32_t index;
    std::array<std::uint8_t, 32> value;
  };

  std::vector<std::uint8_t> primary_name;  // TPM2B_NAME's bytes (the hash algorithm, then the digest)
  std::vector<std::uint8_t> public_area;   // marshalled TPM2B_PUBLIC
  std::vector<std::uint8_t> private_area;  // marshalled TPM2B_PRIVATE
  std::vector<Pcr> pcrs;
  std::array<std::uint8_t, 32> policy_digest{};  // PolicyPCR over `pcrs`; zero when there are none
};

// One connection to a TPM 2.0 through tpm2-tss (ESAPI over the TCTI loader). Every object and session
// made by a call is flushed before it returns, errors included; nothing persistent is made.
//
// Errors are KeyMaterialError with cause kTpm, their message saying why: "cannot reach the TPM at …",
// a file bound to another TPM, a PCR that changed, a sealed object that fails the TPM's integrity check.
//
// Thread safety: one object serves one thread at a time.
class Tpm {
 public:
  // Connects to the TPM that `tcti` names, a tpm2-tss TCTI configuration ("device:/dev/tpmrm0",
  // "swtpm:host=127.0.0.1,port=2321"); absent or empty: the one ORVANE_TPM_TCTI names, and without it
  // tpm2-tss's default. Throws KeyMaterialError ("cannot reach the TPM at …").
  explicit Tpm(std::optional<std::string_view> tcti = std::nullopt);
  ~Tpm();
  Tpm(const Tpm&) = delete;
  Tpm& operator=(const Tpm&) = delete;

  // The TCTI configuration in use, or "tpm2-tss's default TCTI" when none was named.
  const std::string& Where() const noexcept { return where_; }

  // Seals `secret` (at most 128 bytes) into a new sealed data object, under a policy that asks the
  // sha256 bank's `pcrs` (each below 24, no repeats) to keep their present values; no PCRs: no policy.
  // Throws KeyMaterialError, and ArgumentException ("pcrs") for a PCR list that cannot be used.
  SealedSecret Seal(std::span<const std::uint8_t> secret, std::span<const std::uint32_t> pcrs);

  // The secret of `sealed`, unsealed by this TPM. Throws KeyMaterialError saying why the TPM refuses.
  SecretBytes Unseal(const SealedSecret& sealed);

  // The present values of the sha256 bank's `pcrs`. Throws KeyMaterialError.
  std::vector<SealedSecret::Pcr> ReadPcrs(std::span<const std::uint32_t> pcrs);

 private:
  struct Context;
  Context* context_;
  std::string where_;
};

}  // namespace Orvane
