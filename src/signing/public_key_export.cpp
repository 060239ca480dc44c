// SPDX-License-Identifier: Apache-2.0
// The public part of a key of some key material, loaded as Sign loads it but without the dump.

#include <string>

#include <orvane/key_material.hpp>

#include "signing/key_loader.hpp"

namespace Orvane {

std::string ExportPublicKeyPem(const KeyMaterial& material, std::int32_t key_no) {
  const RSACryptoServiceProvider rsa =
      LoadKeyObject(material, key_no,
                    {.include_private_parameters = false, .write_dump = false, .write_diagnostics = false});
  return rsa.ExportSubjectPublicKeyInfoPem();
}

}  // namespace Orvane
