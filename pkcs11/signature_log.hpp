// SPDX-License-Identifier: Apache-2.0
// The signature log: one line for every signature the module makes, appended before the signature
// leaves the module (the line format is in signature_log/record.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "caller.hpp"
#include "platform/message_digest.hpp"

namespace OrvanePkcs11 {

// A signature log that cannot take the line: the signature must not be returned. what() names the
// log and the reason.
class SignatureLogError : public std::runtime_error {
 public:
  SignatureLogError(const std::filesystem::path& log, const std::string& reason);
};

// What was signed.
struct SignedDigest {
  std::string_view token;      // the token's label
  int key_no = 0;              // 1 or 2
  std::string_view mechanism;  // "CKM_SHA256_RSA_PKCS", ...
  Orvane::HashAlgorithm hash = Orvane::HashAlgorithm::kSha256;
  std::span<const std::uint8_t> digest;
};

// Appends the record of `signed_digest` for `caller` to the log `log`, creating the file (mode 0600)
// when it does not exist; its folder must. Under an exclusive flock on the file, held from reading its
// last line to the end of the fsync, the line is written with one write() and flushed to the disk, so
// that any number of processes and threads may append to one log and the chain stays whole. A log
// whose last line is torn (no newline at its end) or is not a record is not built on: nothing is
// appended until someone repairs it. A write that fails part-way is cut off again before the lock is
// released. Throws SignatureLogError; when it throws, the signature must not be used.
void AppendToSignatureLog(const std::filesystem::path& log, const SignedDigest& signed_digest,
                          const Caller& caller);

}  // namespace OrvanePkcs11
