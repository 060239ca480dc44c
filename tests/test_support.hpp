// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/orvane.hpp>

#include "platform/openssl_ptr.hpp"
#include "platform/rsa_crypto_service_provider.hpp"
#include "platform/secret_bytes.hpp"
#include "signing/key_material_setting.hpp"

namespace Orvane {

// The test suite's way into Signature's private steps and its diagnostic switch.
struct SignatureTestPeer {
  static void SetDebugPrint(bool on) { Signature::debug_print = on; }
  // With the installed key material, as a public call takes it.
  static bool set_rsa_param(Signature& s, RSACryptoServiceProvider& rsa, std::int32_t key_no,
                            bool include_private_parameters = true) {
    return s.set_rsa_param(rsa, key_no, CurrentKeyMaterial().get(), include_private_parameters);
  }
  static bool descramble_aes_iv_and_key(Signature& s, std::uint32_t scramble_key,
                                        std::optional<std::span<std::uint8_t>> iv,
                                        std::optional<std::span<std::uint8_t>> key,
                                        std::optional<std::span<const std::uint32_t>> in) {
    return s.descramble_aes_iv_and_key(scramble_key, iv, key, in);
  }
  static SecretBytes aes_dec(Signature& s, std::optional<std::span<const std::uint8_t>> Key,
                             std::optional<std::span<const std::uint8_t>> IV,
                             std::optional<std::span<const std::uint8_t>> cipherText) {
    return s.aes_dec(Key, IV, cipherText);
  }
};

}  // namespace Orvane

namespace Orvane::testing {

// Turns the diagnostic lines on for its lifetime.
class DebugPrint {
 public:
  DebugPrint() { SignatureTestPeer::SetDebugPrint(true); }
  ~DebugPrint() { SignatureTestPeer::SetDebugPrint(false); }
  DebugPrint(const DebugPrint&) = delete;
  DebugPrint& operator=(const DebugPrint&) = delete;
};

std::vector<std::uint8_t> ReadFile(const std::string& path);
// A file of tests/data.
std::vector<std::uint8_t> TestData(const std::string& name);
inline std::vector<std::uint8_t> TestKey1() { return TestData("test_only_rsa2048_key1.pem"); }
inline std::vector<std::uint8_t> TestKey2() { return TestData("test_only_rsa2048_key2.pem"); }

std::span<const std::uint8_t> Bytes(std::string_view text);

// The fixed AES key, IV and mask of the materials built from plaintext records below.
inline constexpr std::uint32_t kTestMask = 0xA5C3'0F96;
std::vector<std::uint8_t> TestAesKey();
std::vector<std::uint8_t> TestIv();

// The plaintext key record of a private key: header, the components at `sizes` (the key shape when
// empty; a shorter size keeps the low-order bytes), zero fill to `record_size`.
SecretBytes PlainRecord(std::span<const std::uint8_t> private_key, std::vector<std::int32_t> sizes = {},
                        std::size_t record_size = 1200);

// Key material under the fixed AES key and IV; each record encrypted from its plaintext, or absent.
KeyMaterial MaterialFromPlainRecords(const std::optional<SecretBytes>& record1,
                                     const std::optional<SecretBytes>& record2);

void InstallMaterial(KeyMaterial material);

// A private key decoded by OpenSSL directly, for checks that do not go through the library.
EvpPkeyPtr DecodeKey(std::span<const std::uint8_t> private_key);

// RSASSA-PKCS1-v1_5 (SHA-256 unless `digest` names another hash) with OpenSSL directly.
std::vector<std::uint8_t> OpenSslSign(std::span<const std::uint8_t> private_key,
                                      std::span<const std::uint8_t> data, const char* digest = "SHA256");
bool OpenSslVerify(std::span<const std::uint8_t> private_key, std::span<const std::uint8_t> data,
                   std::span<const std::uint8_t> signature);

// Runs `f` and returns what it wrote to standard output.
template <typename F>
std::string CapturedStdout(F&& f);

std::vector<std::string> Lines(const std::string& text);

// The number of characters of a UTF-8 text.
std::size_t Utf8Length(const std::string& text);

// Names a table row after its `name` in test output instead of dumping its bytes.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace Orvane::testing

#include <gtest/gtest.h>

template <typename F>
std::string Orvane::testing::CapturedStdout(F&& f) {
  ::testing::internal::CaptureStdout();
  try {
    f();
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  return ::testing::internal::GetCapturedStdout();
}
