// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the fuzz targets share: quiet standard output, the test-only keys, key material built from
// plaintext records under a fixed AES key and IV.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <orvane/key_material.hpp>

namespace Orvane::fuzzing {

// Sends standard output to /dev/null for the life of the process: every key load writes the public-key
// dump there, and libFuzzer reports on standard error. Aborts when /dev/null cannot be opened.
void SilenceStdout();

// The bytes of a file of tests/data. Aborts when it cannot be read.
std::vector<std::uint8_t> TestData(const std::string& name);

// Key material under a fixed AES key, IV and mask whose records are the encryptions of `record1` and
// `record2`, each zero-filled to a whole number of AES blocks first (an empty record stays empty).
KeyMaterial MaterialFromPlainRecords(std::span<const std::uint8_t> record1,
                                     std::span<const std::uint8_t> record2);

// OpenSSL's own reading of a test key and its own verdict on a signature: the independent side that
// the targets hold the library's answers against.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The RSA private key in `pem`, decoded by OpenSSL. Aborts when it does not decode.
PkeyPtr DecodePrivateKey(const std::vector<std::uint8_t>& pem);

// Whether OpenSSL finds `sig` a valid RSASSA-PKCS1-v1_5 / SHA-256 signature of `message` under `key`.
bool OpenSslVerify(EVP_PKEY* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> sig);

// The bytes of the base64url text `text` (no padding), decoded by OpenSSL's standard base64 after
// mapping the alphabet: the independent side for what the library decodes. Traps on text that is not
// base64.
std::vector<std::uint8_t> OpenSslBase64UrlDecode(std::string_view text);

// Silences standard output, installs key material that wraps the two test-only keys, and returns
// OpenSSL's own reading of those keys, key 1 first.
std::array<PkeyPtr, 2> InstallTestKeys();

}  // namespace Orvane::fuzzing
