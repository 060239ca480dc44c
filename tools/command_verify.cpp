// SPDX-License-Identifier: Apache-2.0
// orvane verify: whether a signature file is the signature of a file by one key of a key material file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "tool_files.hpp"

namespace OrvaneTool {
namespace {

struct VerifyOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::string input;
  std::string signature_file;
};

int Verify(const VerifyOptions& options) {
  if (options.input == "-" && options.signature_file == "-")
    throw UsageError("FILE and SIG cannot both be standard input");
  InstallMaterial(options.material, options.passphrase);
  const std::vector<std::uint8_t> data = ReadBytes(options.input);
  const std::vector<std::uint8_t> signature_bytes = ReadBytes(options.signature_file);

  Orvane::Signature signature;
  const bool valid = WithLoadedKey(options.material, options.key_no,
                                   [&] { return signature.Verify(data, signature_bytes, options.key_no); });
  if (!valid) {
    static_cast<void>(std::fprintf(stderr,
                                   "orvane verify: not valid: %s is not a signature of %s by key %d\n",
                                   options.signature_file.c_str(), options.input.c_str(), options.key_no));
    return kExitNotValid;
  }
  std::printf("valid: %s is a signature of %s by key %d\n", options.signature_file.c_str(),
              options.input.c_str(), options.key_no);
  return 0;
}

}  // namespace

Command AddVerify(CLI::App& tool) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = AddCommand(
      tool, "verify", "exit 0: valid; 1: not valid; 2: error",
      "verify -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N FILE SIG",
      "Checks that SIG is a signature of FILE (- for standard input) by key N (1 or 2) of MATERIAL.\n"
      "Exit status 0: valid; 1: not valid; 2: error. The loaded key's public part is written to\n"
      "standard output."
      "\n\n"
      "When MATERIAL is protected by a passphrase (format version 2), it is read from the first line\n"
      "of --passphrase-file FILE or of --passphrase-fd N, or asked for on the terminal without echo.\n" +
          std::string(kPassphraseHelp));
  AddMaterialOptions(command, options->material, options->passphrase);
  AddKeyNumberOption(command, options->key_no);
  command->add_option("FILE", options->input, "the signed file, - for standard input")
      ->type_name("")
      ->required();
  command->add_option("SIG", options->signature_file, "the signature file, - for standard input")
      ->type_name("")
      ->required();
  return {command, [options] { return Verify(*options); }};
}

}  // namespace OrvaneTool
