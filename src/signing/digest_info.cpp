// SPDX-License-Identifier: Apache-2.0
#include "signing/digest_info.hpp"

#include <algorithm>
#include <array>

namespace Orvane {

namespace {

// The DER bytes before the digest, from RFC 8017, section 9.2, note 1.
struct Prefix {
  HashAlgorithm algorithm;
  std::array<std::uint8_t, 19> bytes;
};
// The total lengths differ (51, 67 and 83 bytes with the digest), so at most one entry can match
// and their order does not matter.
constexpr std::array<Prefix, 3> kPrefixes = {{
    {HashAlgorithm::kSha256, {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                              0x01, 0x05, 0x00, 0x04, 0x20}},
    {HashAlgorithm::kSha384, {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                              0x02, 0x05, 0x00, 0x04, 0x30}},
    {HashAlgorithm::kSha512, {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                              0x03, 0x05, 0x00, 0x04, 0x40}},
}};

}  // namespace

std::optional<DigestInfo> ParseDigestInfo(std::span<const std::uint8_t> der) noexcept {
  for (const Prefix& prefix : kPrefixes) {
    // The size is compared first, so std::equal never reads past a shorter or empty input;
    // requiring equality also turns away trailing bytes.
    if (der.size() == prefix.bytes.size() + DigestLength(prefix.algorithm) &&
        std::equal(prefix.bytes.begin(), prefix.bytes.end(), der.begin())) {
      // Skips the 19 prefix bytes without copying, so the caller's buffer must outlive the result.
      return DigestInfo{prefix.algorithm, der.subspan(prefix.bytes.size())};
    }
  }
  return std::nullopt;
}

}  // namespace Orvane
