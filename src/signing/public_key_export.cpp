// SPDX-License-Identifier: Apache-2.0
// The public part of a key of some key material, loaded as Sign loads it but without the dump.

#include <string>

#include <orvane/errors.hpp>
#include <orvane/key_material.hpp>
#include <orvane/signature.hpp>

#include "platform/rsa_crypto_service_provider.hpp"
#include "signing/public_key_loader.hpp"

namespace Orvane {

void PublicKeyLoader::Load(const KeyMaterial& material, std::int32_t key_no, RSACryptoServiceProvider& rsa) {
  if (key_no != 1 && key_no != 2) {
    throw ArgumentException("key_no", "key number " + std::to_string(key_no) + " names no key (1 or 2)");
  }
  if (!material.wrapped_words) throw ArgumentException("material", "the key material has no wrapped words");

  Signature signature;
  RSAParameters parameters;
  if (!signature.read_key_record(&material, rsa, key_no, parameters)) {
    throw ArgumentException("key_no", "key " + std::to_string(key_no) + " could not be loaded");
  }
  // The import checks that the components form one consistent key, as a signing call would; only the
  // public part is needed.
  rsa.ImportParameters(parameters, /*include_private_parameters=*/false);
}

std::string ExportPublicKeyPem(const KeyMaterial& material, std::int32_t key_no) {
  RSACryptoServiceProvider rsa(2048);
  PublicKeyLoader::Load(material, key_no, rsa);
  return rsa.ExportSubjectPublicKeyInfoPem();
}

}  // namespace Orvane
