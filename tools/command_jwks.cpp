// SPDX-License-Identifier: Apache-2.0
// orvane jwks: the public parts of both keys of a key material file, as a JSON Web Key Set.
#include <memory>
#include <string>

#include "commands.hpp"

namespace OrvaneTool {
namespace {

struct JwksOptions {
  std::string material;
  PassphraseSource passphrase;
  std::string output = "-";
};

int Jwks(const JwksOptions& options) {
  KeepSecretsOutOfCoreDumps();  // the private keys are decrypted to check them
  InputFile material_file(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPublic);
  output.RefuseSameFileAs(material_file, "-m");
  if (passphrase_file) output.RefuseSameFileAs(*passphrase_file, "--passphrase-file");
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

}  // namespace

Command AddJwks(CLI::App& tool) {
  auto options = std::make_shared<JwksOptions>();
  CLI::App* command = AddCommand(
      tool, "jwks", "both keys' public parts as a JSON Web Key Set",
      "jwks -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] [-o FILE]",
      "Writes the public parts of keys 1 and 2 of MATERIAL as a JSON Web Key Set ({\"keys\":[...]})\n"
      "for RS256 to FILE, or to standard output (also for -o -); each key's kid is its RFC 7638\n"
      "thumbprint."
      "\n\n" +
          MaterialPassphraseHelp());
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  AddMaterialPassphraseOptions(command, options->passphrase);
  command->add_option("-o", options->output, "the file to write, - for standard output (the default)")
      ->type_name("FILE");
  return {command, [options] { return Jwks(*options); }};
}

}  // namespace OrvaneTool
