// SPDX-License-Identifier: Apache-2.0
// The C interface's one map from what the C++ library throws or refuses to a status code and the
// calling thread's last error message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <orvane/orvane.h>
#include <orvane/orvane.hpp>

namespace OrvaneC {

// A C argument that cannot be used (NULL, a wrong length), found by the C layer itself before it calls
// the library. Always ORVANE_INVALID_ARGUMENT. `what()` starts with the argument's name.
class InvalidArgument : public std::invalid_argument {
 public:
  InvalidArgument(const std::string& name, const std::string& message)
      : std::invalid_argument(name + ": " + message) {}
};

// Sets the calling thread's last error to `message` and returns `status`.
orvane_status Fail(orvane_status status, std::string_view message) noexcept;

// The status and message of a refusal of the signing calls for key `key_no`: ORVANE_NO_KEY for no such
// key, no key material, no wrapped words; ORVANE_CRYPTO_ERROR for a signing failure.
orvane_status Refused(Orvane::Refusal refusal, std::int32_t key_no) noexcept;

// Clears the calling thread's last error.
void ClearLastError() noexcept;

// The status of the exception being handled (call only inside a catch block), with the last error set
// to its message. The status is read from the error's type and kind, never from its names or text:
//   InvalidArgument                         ORVANE_INVALID_ARGUMENT
//   ArgumentException of kind               ORVANE_INVALID_ARGUMENT: the library refused what the caller
//     kInvalidArgument                      passed (a key that is not RSA-2048, a `typ` that is not UTF-8)
//   ArgumentException of kind kNoKey        ORVANE_NO_KEY: a key number that names no key, no key
//                                           material, key material without wrapped words
//   ArgumentException of kind               ORVANE_FORMAT_ERROR: a part of a key record (the key material
//     kMalformedKeyMaterial                 is malformed)
//   CryptographicException                  ORVANE_CRYPTO_ERROR
//   KeyMaterialError                        by cause: kFile ORVANE_IO_ERROR; kWrongPassphrase and
//                                           kNeedsPassphrase ORVANE_WRONG_PASSPHRASE; kTpm
//                                           ORVANE_TPM_ERROR; kContents ORVANE_FORMAT_ERROR
//   std::bad_alloc, anything else           ORVANE_INTERNAL_ERROR
orvane_status StatusOfCurrentException() noexcept;

// Runs `body` with the last error cleared and turns whatever it throws into a status (see
// StatusOfCurrentException).
template <typename Body>
orvane_status Guarded(Body&& body) noexcept {
  ClearLastError();
  try {
    return body();
  } catch (...) {
    return StatusOfCurrentException();
  }
}

}  // namespace OrvaneC
