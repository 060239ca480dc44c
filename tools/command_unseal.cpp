// SPDX-License-Identifier: Apache-2.0
// orvane unseal: a key material file sealed by this machine's TPM (version 3), rewritten as version 1,
// or as version 2 under a passphrase.
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {

int Unseal(const UnsealOptions& options) {
  KeepSecretsOutOfCoreDumps();
  InputFile input(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPrivate);
  output.RefuseSameFileAs(input, "-m");
  if (passphrase_file) output.RefuseSameFileAs(*passphrase_file, "--passphrase-file");
  RefuseExistingKeyMaterial(options.output, options.force, "unseal");
  output.Prepare();
  // The passphrase options are the output's: the input, sealed, has none, and another version is
  // refused before anything is asked.
  const SecretBytes bytes = ReadSecret(input, kMaxKeyMaterialFileSize, "a key material file");
  std::optional<Orvane::KeyMaterial> material;
  try {
    const std::uint32_t version = Orvane::KeyMaterial::ReadFormat(bytes).version;
    if (version != 3) {
      throw std::runtime_error(input.Name() + ": is not sealed by a TPM (format version " +
                               std::to_string(version) + "); unseal reads version 3");
    }
    material = Orvane::KeyMaterial::Parse(bytes);
  } catch (const Orvane::KeyMaterialError& error) {
    throw Orvane::KeyMaterialError(input.Name() + ": " + error.what(), error.GetCause());
  }
  SecretBytes passphrase;
  if (options.passphrase.Given()) {
    passphrase = ReadPassphrase(options.passphrase, "a passphrase for " + options.output, /*confirm=*/true,
                                passphrase_file.get());
  }
  output.Commit(SerializeKeyMaterial(*material, AsText(passphrase)));
  std::printf("unsealed the keys of %s into %s\n", input.Name().c_str(), options.output.c_str());
  if (!options.passphrase.Given()) NoteUnprotected("unseal", options.output);
  return 0;
}

}  // namespace OrvaneTool
