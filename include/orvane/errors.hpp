// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <stdexcept>
#include <string>

#include <orvane/export.h>

namespace Orvane {

// What an `ArgumentException` reports. The kind is chosen where the error is raised; the C status,
// the PKCS#11 return value and the tool's exit status are read from it, never from the argument's name
// or the message.
enum class ArgumentErrorKind {
  // The caller's argument cannot be used: a `typ` that is not UTF-8, claims that are not a JSON
  // object, a key that is not RSA-2048, an empty passphrase, a digest of the wrong length.
  kInvalidArgument,
  // The key asked for does not exist: a key number other than 1 and 2, no key material installed,
  // key material without wrapped words.
  kNoKey,
  // A part of the key material cannot be used: an absent, empty or malformed key record, a size field
  // out of range, a public part that is not an RSA-2048 key.
  kMalformedKeyMaterial,
};

// An argument that cannot be used: absent, empty, or out of range. `ParamName()` is the name of the
// argument at fault and `what()` starts with it, e.g. "cipherText: must not be absent or empty";
// `Kind()` says whose fault it is.
class ORVANE_EXPORT ArgumentException : public std::invalid_argument {
 public:
  ArgumentException(const std::string& param_name, const std::string& message,
                    ArgumentErrorKind kind = ArgumentErrorKind::kInvalidArgument)
      : std::invalid_argument(param_name + ": " + message), param_name_(param_name), kind_(kind) {}

  const std::string& ParamName() const noexcept { return param_name_; }
  ArgumentErrorKind Kind() const noexcept { return kind_; }

 private:
  std::string param_name_;
  ArgumentErrorKind kind_;
};

// A cryptographic operation failed: a key that cannot be imported, a ciphertext that cannot be
// decrypted, an error reported by OpenSSL. The message never contains key material.
class ORVANE_EXPORT CryptographicException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A key material file or its bytes cannot be used: a wrong magic, an unknown format version, a
// truncated file, trailing bytes, a record longer than 64 KiB, a digest that does not match, scrypt
// parameters out of range, a version-2 file read without a passphrase or with a wrong one, a version-3
// file that its TPM does not open, or a file that cannot be read or written. The message says which, and names the file where there is one; it
// never holds a passphrase. `GetCause()` tells these apart:
//   kContents         contents that do not parse;
//   kFile             a file that could not be opened, read or written;
//   kWrongPassphrase  a version-2 file whose body does not authenticate under the passphrase given:
//                     a wrong passphrase or a changed byte ("wrong passphrase or damaged file");
//   kNeedsPassphrase  a version-2 file read without a passphrase ("needs a passphrase");
//   kTpm              a version-3 file that its TPM does not open, or a TPM that cannot seal: no TPM
//                     reachable ("cannot reach the TPM at …"), a file bound to another TPM, a PCR
//                     that no longer has the value the file was sealed under, a damaged file ("fails
//                     authentication").
class ORVANE_EXPORT KeyMaterialError : public std::runtime_error {
 public:
  enum class Cause { kContents, kFile, kWrongPassphrase, kNeedsPassphrase, kTpm };

  explicit KeyMaterialError(const std::string& message, Cause cause = Cause::kContents)
      : std::runtime_error(message), cause_(cause) {}

  Cause GetCause() const noexcept { return cause_; }

 private:
  Cause cause_;
};

}  // namespace Orvane
