// SPDX-License-Identifier: Apache-2.0
// orvane pubkey: the public part of one key of a key material file, as a PEM or a JWK.
#include <memory>
#include <string>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {

int Pubkey(const PubkeyOptions& options) {
  KeepSecretsOutOfCoreDumps();  // the private key is decrypted to check it
  InputFile material_file(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPublic);
  output.RefuseSameFileAs(material_file, "-m");
  RefusePassphraseAsOutput(output, OriginOf(options.passphrase, passphrase_file.get()));
  output.Prepare();
  const Orvane::KeyMaterial material =
      ReadKeyMaterial(material_file, options.passphrase, passphrase_file.get()).material;
  const std::string text = WithLoadedKey(options.material, options.key_no, [&] {
    return options.format == "jwk" ? Orvane::ExportPublicKeyJwk(material, options.key_no) + "\n"
                                   : Orvane::ExportPublicKeyPem(material, options.key_no);
  });
  output.Commit(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return 0;
}

}  // namespace OrvaneTool
