// SPDX-License-Identifier: Apache-2.0
// orvane pubkey: the public part of one key of a key material file, as a PEM.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "tool_files.hpp"

namespace OrvaneTool {
namespace {

struct PubkeyOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::optional<std::string> output;
};

int Pubkey(const PubkeyOptions& options) {
  const Orvane::KeyMaterial material = LoadMaterial(options.material, options.passphrase).material;
  const std::string pem = WithLoadedKey(options.material, options.key_no,
                                        [&] { return Orvane::ExportPublicKeyPem(material, options.key_no); });
  if (options.output) {
    WriteBytes(*options.output, reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size(),
               /*owner_only=*/false);
  } else {
    // The PEM is this command's result: a write that fails must not end in success.
    if (std::fwrite(pem.data(), 1, pem.size(), stdout) != pem.size() || std::fflush(stdout) != 0)
      throw FileError("cannot write the PEM to standard output");
  }
  return 0;
}

}  // namespace

Command AddPubkey(CLI::App& tool) {
  auto options = std::make_shared<PubkeyOptions>();
  CLI::App* command = AddCommand(
      tool, "pubkey", "the key's public part as a SubjectPublicKeyInfo PEM",
      "pubkey -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [-o PEM]",
      "Writes the public part of key N (1 or 2) of MATERIAL as a SubjectPublicKeyInfo PEM to PEM, or\n"
      "to standard output, for example for 'openssl dgst -sha256 -verify PEM -signature SIG FILE'."
      "\n\n"
      "When MATERIAL is protected by a passphrase (format version 2), it is read from the first line\n"
      "of --passphrase-file FILE or of --passphrase-fd N, or asked for on the terminal without echo.\n" +
          std::string(kPassphraseHelp));
  AddMaterialOptions(command, options->material, options->passphrase);
  AddKeyNumberOption(command, options->key_no);
  command->add_option("-o", options->output, "the PEM file to write (default: standard output)")
      ->type_name("PEM");
  return {command, [options] { return Pubkey(*options); }};
}

}  // namespace OrvaneTool
