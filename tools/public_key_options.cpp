// SPDX-License-Identifier: Apache-2.0
#include "public_key_options.hpp"

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tool_files.hpp"

namespace OrvaneTool {

namespace {

// Far more than any public key, JWK or JWK Set of RSA-2048 keys needs.
constexpr std::size_t kMaxPublicKeyFileSize = std::size_t{1024} * 1024;

}  // namespace

PublicKeys ReadPublicKeys(const PublicKeyOptions& options) {
  PublicKeys keys;
  keys.file = options.pem ? *options.pem : options.jwk ? *options.jwk : *options.jwks;
  InputFile input(keys.file);
  const std::vector<std::uint8_t> bytes = ReadAll(input, kMaxPublicKeyFileSize, "a public key file");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  try {
    if (options.jwks) {
      keys.set = Orvane::JwkSet::Parse(text);  // refuses a set that keeps no key
    } else if (options.jwk) {
      keys.key = Orvane::PublicKey::FromJwk(text);
    } else if (text.starts_with("-----")) {
      keys.key = Orvane::PublicKey::FromPem(text);
    } else {
      keys.key = Orvane::PublicKey::FromDer(bytes);
    }
  } catch (const std::exception& error) {
    throw std::runtime_error(input.Name() + ": " + error.what());
  }
  return keys;
}

std::string VerifiedBy(const PublicKeys& keys, const std::string& kid) {
  if (keys.set) return "key " + kid + " of " + keys.file;
  return "the key in " + keys.file;
}

}  // namespace OrvaneTool
