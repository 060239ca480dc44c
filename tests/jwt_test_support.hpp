// SPDX-License-Identifier: Apache-2.0
// The fixture of the JWS and JWT tests: the test keys installed, and tokens forged with OpenSSL.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jose/base64url.hpp"
#include "jose_test_support.hpp"
#include "test_support.hpp"

namespace Orvane::testing {

inline constexpr std::int64_t kNow = 1'700'000'000;

inline std::string Text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
inline std::string B64(std::string_view text) { return Base64Url::Encode(Bytes(text)); }

inline JwtClock FixedClock(double at) {
  return [at] {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(at)));
  };
}

class JwtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMaterial(WrapKeyMaterial(keys_[0], keys_[1]));
    kid1_ = PublicKey::FromPem(OpenSslPublicKey(keys_[0], true)).Thumbprint();
  }
  void TearDown() override { SetKeyMaterial(nullptr); }

  // A token with this header and payload, signed by OpenSSL with the private key of `key_no`.
  std::string Forge(const std::string& header, std::string_view payload, std::int32_t key_no = 1) const {
    const std::string input = B64(header) + "." + B64(payload);
    return input + "." + Base64Url::Encode(OpenSslSign(keys_[key_no - 1], Bytes(input)));
  }
  std::string ForgeClaims(std::string_view claims) const {
    return Forge(R"({"alg":"RS256","typ":"JWT"})", claims);
  }

  const std::vector<std::uint8_t> keys_[2] = {TestKey1(), TestKey2()};
  const PublicKey key1_ = PublicKey::FromPem(OpenSslPublicKey(keys_[0], true));
  std::string kid1_;
};

}  // namespace Orvane::testing
