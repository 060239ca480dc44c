// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/rsa_crypto_service_provider.hpp"

namespace Orvane {

// Signs the digest `hash` of the algorithm `oid` with the private key in `rsa` (RSASSA-PKCS1-v1_5) and
// checks the signature with the key's public part before returning it: a fault in the private-key
// operation, or a record whose components pass the import's checks without being an RSA key (such as
// composite primes), gives a signature the public key refuses, and one public operation catches it
// before the signature leaves. Throws `CryptographicException` naming key `key_no` for a signature that
// does not verify, and what `SignHash` throws. Keeps nothing; safe on distinct key objects from any
// number of threads.
std::vector<std::uint8_t> SignHashChecked(const RSACryptoServiceProvider& rsa,
                                          std::span<const std::uint8_t> hash, std::string_view oid,
                                          std::int32_t key_no);

}  // namespace Orvane
