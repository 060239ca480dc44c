// SPDX-License-Identifier: Apache-2.0
// orvane sign: the signature of a file by one key of a key material file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "tool_files.hpp"

namespace OrvaneTool {
namespace {

struct SignOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::string output;
  std::string input;
};

int Sign(const SignOptions& options) {
  InstallMaterial(options.material, options.passphrase);
  const std::vector<std::uint8_t> data = ReadBytes(options.input);

  Orvane::Signature signature;
  const auto signed_bytes =
      WithLoadedKey(options.material, options.key_no, [&] { return signature.Sign(data, options.key_no); });
  if (!signed_bytes)
    throw std::runtime_error("signing with key " + std::to_string(options.key_no) + " failed");
  WriteBytes(options.output, signed_bytes->data(), signed_bytes->size(), /*owner_only=*/false);
  std::printf("wrote the signature of %s by key %d to %s\n", options.input.c_str(), options.key_no,
              options.output.c_str());
  return 0;
}

}  // namespace

Command AddSign(CLI::App& tool) {
  auto options = std::make_shared<SignOptions>();
  CLI::App* command = AddCommand(
      tool, "sign", "the 256-byte raw signature of FILE into SIG",
      "sign -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N -o SIG FILE",
      "Signs FILE (- for standard input) with key N (1 or 2) of MATERIAL and writes the 256-byte\n"
      "RSASSA-PKCS1-v1_5 SHA-256 signature to SIG. The loaded key's public part is written to\n"
      "standard output."
      "\n\n"
      "When MATERIAL is protected by a passphrase (format version 2), it is read from the first line\n"
      "of --passphrase-file FILE or of --passphrase-fd N, or asked for on the terminal without echo.\n" +
          std::string(kPassphraseHelp));
  AddMaterialOptions(command, options->material, options->passphrase);
  AddKeyNumberOption(command, options->key_no);
  command->add_option("-o", options->output, "the signature file to write")->type_name("SIG")->required();
  command->add_option("FILE", options->input, "the file to sign, - for standard input")
      ->type_name("")
      ->required();
  return {command, [options] { return Sign(*options); }};
}

}  // namespace OrvaneTool
