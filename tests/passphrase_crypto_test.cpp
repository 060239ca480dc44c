// SPDX-License-Identifier: Apache-2.0
// The two platform services behind passphrase-protected key material: scrypt and AES-256-GCM, against
// published vectors, and the memory cap the library gives OpenSSL's scrypt.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <openssl/err.h>

#include "platform/aes_gcm.hpp"
#include "platform/scrypt.hpp"
#include "sanitizers.hpp"
#include "signing/key_material_file.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

template <typename Bytes>
std::vector<std::uint8_t> Plain(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(ScryptTest, DerivesTheKeyOfTheRfc7914Vector) {
  const SecretBytes key =
      Scrypt::DeriveKey("password", Bytes("NaCl"), /*log2_n=*/10, /*r=*/8, /*p=*/16, kMaxScryptMemory, 64);
  EXPECT_EQ(Plain(key),
            Hex("fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886f"
                "f109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"));
}

// The resident size the process reached while `run` ran, above what it had before: the kernel's
// high-water mark, reset first. Absent where /proc does not offer it.
std::optional<std::uint64_t> PeakResidentGrowth(const std::function<void()>& run) {
  const auto status_kib = [](std::string_view field) -> std::uint64_t {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
    return 0;
  };
  if (!(std::ofstream("/proc/self/clear_refs") << "5" << std::flush)) return std::nullopt;
  const std::uint64_t before = status_kib("VmRSS:");
  run();
  const std::uint64_t peak = status_kib("VmHWM:");
  if (before == 0 || peak == 0) return std::nullopt;
  return (peak - std::min(peak, before)) * 1024;
}

// Every header the bounds accept costs at most 256 MiB, measured: the peak resident growth while scrypt
// derives with the costliest parameters on each side of the bounds (the most memory in N, in r, in p
// and in r·p, the slowest work), and with headers that earlier bounds let through at up to twice the
// memory. Each accepted one is also measured at no less than half its count, so that the count is
// what scrypt really takes. About two seconds in all.
TEST(ScryptTest, EveryAcceptedHeaderStaysWithinTheMemoryBoundAtFullCost) {
#if defined(ORVANE_TEST_ADDRESS_SANITIZER) || defined(ORVANE_TEST_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizer's shadow memory counts in the resident size";
#endif
  const ScryptParameters candidates[] = {
      kDefaultScryptParameters, {11, 1022, 1}, {14, 127, 1}, {17, 15, 1}, {19, 2, 3},
      {1, 4096, 1},             {1, 1, 4096},  {17, 15, 2},  {1, 1, 2097148}, {1, 419430, 1},
  };
  std::size_t measured = 0;
  for (const ScryptParameters& c : candidates) {
    try {
      CheckScryptParameters(c);
    } catch (const KeyMaterialError&) {
      continue;
    }
    const auto growth = PeakResidentGrowth([&] {
      Scrypt::DeriveKey("passphrase", Bytes("salt"), c.log2_n, c.r, c.p, std::uint64_t{1} << 40, 32);
    });
    if (!growth) GTEST_SKIP() << "no peak resident size in /proc/self/status";
    const std::uint64_t count = ScryptMemory(c.log2_n, c.r, c.p);
    const std::string named = "log2 N " + std::to_string(c.log2_n) + ", r " + std::to_string(c.r) + ", p " +
                              std::to_string(c.p) + ": " + std::to_string(*growth >> 20) + " MiB measured, " +
                              std::to_string(count >> 20) + " MiB counted";
    EXPECT_LE(*growth, kMaxScryptMemory) << named;
    if (count >= (std::uint64_t{16} << 20)) {
      EXPECT_GE(*growth, count / 2) << named;
    }
    ++measured;
  }
  EXPECT_GT(measured, 0u);
}

// Parameters past the cap the library gives OpenSSL are refused by OpenSSL before it allocates
// anything, as a CryptographicException, and nothing of the refusal stays on OpenSSL's error queue.
TEST(ScryptTest, OpenSslRefusesWhatPassesItsCap) {
  EXPECT_THROW(Scrypt::DeriveKey("passphrase", Bytes("salt"), 2, 262144, 3, kMaxScryptMemory, 32),
               CryptographicException);
  EXPECT_EQ(ERR_peek_error(), 0u) << "the refusal must not stay on OpenSSL's error queue";
}

// NIST's GCM test case 16: AES-256, 12-byte IV, associated data, a plaintext of partial last block.
struct GcmVector {
  std::vector<std::uint8_t> key = Hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  std::vector<std::uint8_t> nonce = Hex("cafebabefacedbaddecaf888");
  std::vector<std::uint8_t> plain =
      Hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b1"
          "6aedf5"
          "aa0de657ba637b39");
  std::vector<std::uint8_t> aad = Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  std::vector<std::uint8_t> cipher =
      Hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5"
          "f61e63"
          "93ba7a0abcc9f662");
  std::vector<std::uint8_t> tag = Hex("76fc6ece0f4e1768cddf8853bb2d551b");
};

AesGcm::Tag TagOf(const std::vector<std::uint8_t>& bytes) {
  AesGcm::Tag tag{};
  std::copy(bytes.begin(), bytes.end(), tag.begin());
  return tag;
}

TEST(AesGcmTest, EncryptsAndDecryptsTheNistVector) {
  const GcmVector v;
  const AesGcm gcm(v.key);
  AesGcm::Tag tag{};
  EXPECT_EQ(gcm.Encrypt(v.nonce, v.plain, v.aad, tag), v.cipher);
  EXPECT_EQ(Plain(tag), v.tag);
  const auto plain = gcm.Decrypt(v.nonce, v.cipher, v.aad, TagOf(v.tag));
  ASSERT_TRUE(plain);
  EXPECT_EQ(Plain(*plain), v.plain);
}

TEST(AesGcmTest, AnythingChangedFailsAuthenticationWithoutAnError) {
  const GcmVector v;
  const struct {
    const char* name;
    std::function<void(GcmVector&)> change;
  } cases[] = {
      {"key", [](GcmVector& c) { c.key[31] ^= 0x01; }},
      {"nonce", [](GcmVector& c) { c.nonce[0] ^= 0x80; }},
      {"ciphertext", [](GcmVector& c) { c.cipher.back() ^= 0x01; }},
      {"associated data", [](GcmVector& c) { c.aad[5] ^= 0x10; }},
      {"associated data left out", [](GcmVector& c) { c.aad.clear(); }},
      {"tag", [](GcmVector& c) { c.tag[15] ^= 0x01; }},
      {"ciphertext one byte short", [](GcmVector& c) { c.cipher.pop_back(); }},
  };
  for (const auto& c : cases) {
    GcmVector changed = v;
    c.change(changed);
    EXPECT_FALSE(AesGcm(changed.key).Decrypt(changed.nonce, changed.cipher, changed.aad, TagOf(changed.tag)))
        << c.name;
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
  EXPECT_THROW(AesGcm(std::vector<std::uint8_t>(16)), CryptographicException);
  AesGcm::Tag tag{};
  EXPECT_THROW(AesGcm(v.key).Encrypt(std::vector<std::uint8_t>(16), v.plain, v.aad, tag),
               CryptographicException);
}

}  // namespace
}  // namespace Orvane::testing
