// SPDX-License-Identifier: Apache-2.0
// orvane verify: whether a signature file is the signature of a file by one key of a key material file.
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"

namespace OrvaneTool {
namespace {

// A signature is 256 bytes; one more tells a longer file from one of the right size without reading
// the rest of it.
constexpr std::size_t kSignatureReadLimit = 257;

struct VerifyOptions {
  std::string material;
  std::int32_t key_no = 0;
  std::string input;
  std::string signature_file;
};

int Verify(const VerifyOptions& options) {
  if (options.input == "-" && options.signature_file == "-")
    throw UsageError("FILE and SIG cannot both be standard input");
  KeepSecretsOutOfCoreDumps();
  {
    InputFile material(options.material);
    InstallKeyMaterial(material);
  }
  InputFile input(options.input);
  InputFile signature_file(options.signature_file);
  const std::vector<std::uint8_t> signature_bytes = ReadPrefix(signature_file, kSignatureReadLimit);
  const std::vector<std::uint8_t> data = ReadAll(input, std::numeric_limits<std::size_t>::max() - 1, "");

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
      tool, "verify", "exit 0: valid; 1: not valid; 2: error", "verify -m MATERIAL -k N FILE SIG",
      "Checks that SIG is a signature of FILE (- for standard input) by key N (1 or 2) of MATERIAL.\n"
      "Exit status 0: valid; 1: not valid; 2: error. The loaded key's public part is written to\n"
      "standard output.");
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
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
