// SPDX-License-Identifier: Apache-2.0
// orvane pubkey: the public part of one key of a key material file, as a PEM or a JWK.
#include <memory>
#include <string>

#include "commands.hpp"

namespace OrvaneTool {
namespace {

struct PubkeyOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::string output = "-";
  std::string format;
};

int Pubkey(const PubkeyOptions& options) {
  KeepSecretsOutOfCoreDumps();  // the private key is decrypted to check it
  InputFile material_file(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPublic);
  output.RefuseSameFileAs(material_file, "-m");
  if (passphrase_file) output.RefuseSameFileAs(*passphrase_file, "--passphrase-file");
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

}  // namespace

Command AddPubkey(CLI::App& tool) {
  auto options = std::make_shared<PubkeyOptions>();
  CLI::App* command = AddCommand(
      tool, "pubkey", "the key's public part as a SubjectPublicKeyInfo PEM or a JWK",
      "pubkey -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [--format pem|jwk] [-o FILE]",
      "Writes the public part of key N (1 or 2) of MATERIAL as a SubjectPublicKeyInfo PEM to FILE, or\n"
      "to standard output (also for -o -), for example for\n"
      "'openssl dgst -sha256 -verify PEM -signature SIG FILE'. --format jwk writes it as a JSON Web Key\n"
      "for RS256 instead, its kid the RFC 7638 thumbprint."
      "\n\n" +
          MaterialPassphraseHelp());
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  AddMaterialPassphraseOptions(command, options->passphrase);
  AddKeyNumberOption(command, options->key_no);
  AddFormatOption(command, options->format, {"pem", "jwk"});
  command->add_option("-o", options->output, "the file to write, - for standard output (the default)")
      ->type_name("FILE");
  return {command, [options] { return Pubkey(*options); }};
}

}  // namespace OrvaneTool
