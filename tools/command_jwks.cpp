// SPDX-License-Identifier: Apache-2.0
// orvane jwks: the public parts of both keys of a key material file, as a JSON Web Key Set.
#include <memory>
#include <string>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {

int Jwks(const JwksOptions& options) {
  KeepSecretsOutOfCoreDumps();  // the private keys are decrypted to check them
  InputFile material_file(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPublic);
  output.RefuseSameFileAs(material_file, "-m");
  RefusePassphraseAsOutput(output, OriginOf(options.passphrase, passphrase_file.get()));
  output.Prepare();
  const Orvane::KeyMaterial material =
      ReadKeyMaterial(material_file, options.passphrase, passphrase_file.get()).material;
  // Each key on its own first, so that an error names the key that cannot be loaded.
  for (const std::int32_t key_no : {1, 2})
    WithLoadedKey(options.material, key_no, [&] { return Orvane::ExportPublicKeyJwk(material, key_no); });
  const std::string text = Orvane::ExportJwkSet(material) + "\n";
  output.Commit(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return 0;
}

}  // namespace OrvaneTool
