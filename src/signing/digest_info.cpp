// SPDX-License-Identifier: Apache-2.0
#include "signing/digest_info.hpp"

#include <algorithm>

namespace Orvane {

std::optional<DigestInfo> ParseDigestInfo(std::span<const std::uint8_t> der) noexcept {
  for (const HashAlgorithmInfo& info : HashAlgorithms()) {
    const auto& prefix = info.digest_info_prefix;
    // Testing the total size first keeps std::equal within `der` and leaves exactly
    // `digest_length` bytes after the prefix for the digest.
    if (der.size() == prefix.size() + info.digest_length &&
        std::equal(prefix.begin(), prefix.end(), der.begin()))
      return DigestInfo{info.algorithm, der.subspan(prefix.size())};
  }
  return std::nullopt;
}

}  // namespace Orvane
