// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvane/public_key.hpp>
#include <orvane/signature.hpp>

namespace Orvane {

// The compact header {"alg":"RS256","kid":kid} followed by `members`, as JSON text. Throws
// ArgumentException naming `name` when a member is not UTF-8 or the header is longer than
// kMaxJwsHeaderSize.
std::string CompactHeader(const std::string& kid, const nlohmann::ordered_json& members, const char* name);

// Throws as CompactHeader does when `members` could never be signed: the header with any key's kid
// (every kid is 43 characters) is checked.
void CheckCompactHeader(const nlohmann::ordered_json& members, const char* name);

// Compact JWS of each payload under the header `CompactHeader(kid of key_no, header_members)`, signed
// with one load of key `key_no` of the installed material. The header is checked before any key is
// loaded (throwing as CompactHeader does); nullopt when the number names no key, no material is
// installed or signing fails, with `*refusal` (when given) saying which.
std::optional<std::vector<std::string>> SignCompactBatch(
    const nlohmann::ordered_json& header_members, const char* header_name,
    std::span<const std::span<const std::uint8_t>> payloads, std::int32_t key_no, Refusal* refusal = nullptr);

}  // namespace Orvane
