// SPDX-License-Identifier: Apache-2.0
// orvane verify: whether signature files are signatures of files by one key of a key material file.
#include <algorithm>
#include <array>
#include <cstdio>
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
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::vector<std::string> operands;  // FILE SIG [FILE SIG ...]
};

int Verify(const VerifyOptions& options) {
  if (options.operands.size() % 2 != 0)
    throw UsageError("expected FILE SIG pairs; " + options.operands.back() + " has no SIG");
  if (std::count(options.operands.begin(), options.operands.end(), "-") > 1)
    throw UsageError("standard input (-) can be only one FILE or SIG");
  KeepSecretsOutOfCoreDumps();
  {
    InputFile material(options.material);
    InstallKeyMaterial(material, options.passphrase);
  }

  // Each file is hashed as it streams and each signature file read to one byte past a signature's
  // size, one file at a time; one key load then checks every pair.
  const std::size_t pairs = options.operands.size() / 2;
  std::vector<std::array<std::uint8_t, 32>> digests(pairs);
  std::vector<std::vector<std::uint8_t>> signatures(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    {
      InputFile signature_file(options.operands[2 * i + 1]);
      signatures[i] = ReadPrefix(signature_file, kSignatureReadLimit);
    }
    InputFile input(options.operands[2 * i]);
    digests[i] = HashFile(input);
  }
  std::vector<Orvane::SignedDigest> items;
  for (std::size_t i = 0; i < pairs; ++i) items.push_back({digests[i], signatures[i]});
  Orvane::Signature signature;
  const std::vector<bool> valid = WithLoadedKey(
      options.material, options.key_no, [&] { return signature.VerifyDigestBatch(items, options.key_no); });

  int status = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const char* file = options.operands[2 * i].c_str();
    const char* signature_file = options.operands[2 * i + 1].c_str();
    if (i < valid.size() && valid[i]) {
      std::printf("valid: %s is a signature of %s by key %d\n", signature_file, file, options.key_no);
    } else {
      static_cast<void>(std::fprintf(stderr,
                                     "orvane verify: not valid: %s is not a signature of %s by key %d\n",
                                     signature_file, file, options.key_no));
      status = kExitNotValid;
    }
  }
  return status;
}

}  // namespace

Command AddVerify(CLI::App& tool) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = AddCommand(
      tool, "verify", "exit 0: every SIG valid; 1: not valid; 2: error",
      "verify -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N FILE SIG [FILE SIG ...]",
      "Checks that each SIG is a signature of the FILE before it (- for standard input, once) by key N\n"
      "(1 or 2) of MATERIAL; one key load checks every pair. FILE is hashed as it is read, so a file of\n"
      "any size takes little memory. Exit status 0: every SIG is valid; 1: one or more are not (one\n"
      "line each on standard error); 2: error. The loaded key's public part is written to standard\n"
      "output, once."
      "\n\n"
      "When MATERIAL is protected by a passphrase (format version 2), it is read from the first line\n"
      "of --passphrase-file FILE or of --passphrase-fd N, or asked for on the terminal without echo.\n" +
          std::string(kPassphraseHelp));
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  AddMaterialPassphraseOptions(command, options->passphrase);
  AddKeyNumberOption(command, options->key_no);
  command->add_option("FILE", options->operands, "each signed file, followed by its signature file")
      ->type_name("SIG")
      ->required();
  return {command, [options] { return Verify(*options); }};
}

}  // namespace OrvaneTool
