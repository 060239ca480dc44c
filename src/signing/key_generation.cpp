// SPDX-License-Identifier: Apache-2.0
// Fresh key material from two newly generated private keys.

#include <array>

#include <orvane/key_material.hpp>

#include "platform/rsa_crypto_service_provider.hpp"

namespace Orvane {

KeyMaterial GenerateKeyMaterial(const PrivateKeySink& private_key_sink) {
  std::array<SecretBytes, 2> pems;
  for (SecretBytes& pem : pems) {
    RSACryptoServiceProvider rsa(2048);
    rsa.GenerateKey();
    pem = rsa.ExportPkcs8PrivateKeyPem();
  }
  KeyMaterial material = WrapKeyMaterial(pems[0], pems[1]);
  if (private_key_sink) {
    private_key_sink(1, pems[0]);
    private_key_sink(2, pems[1]);
  }
  return material;
}

}  // namespace Orvane
