// SPDX-License-Identifier: Apache-2.0
// orvane wrap: existing private keys, wrapped into a key material file.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {

// Turns two private key files into one key material file, either sealed by the TPM or written
// under an optional passphrase. Options, input files and the output path are checked first, and
// only then are secrets read, so a refused command line never prompts for a passphrase. The output
// is committed last, once both keys have been wrapped.
int Wrap(const WrapOptions& options) {
  KeepSecretsOutOfCoreDumps();
  const std::vector<std::uint32_t> pcrs = ParsePcrList(options.sealing.pcrs);
  InputFile key1(options.key1);
  InputFile key2(options.key2);
  // Opened here but read later through the same InputFile, so the file compared with the output
  // and the keys is the one that supplies the passphrase.
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPrivate);
  output.RefuseSameFileAs(key1, "--key1");
  output.RefuseSameFileAs(key2, "--key2");
  const std::optional<PassphraseOrigin> passphrase_origin = OriginOf(options.passphrase, passphrase_file.get());
  RefusePassphraseAsOutput(output, passphrase_origin);
  RefusePassphraseFrom(passphrase_origin, key1, "--key1");
  RefusePassphraseFrom(passphrase_origin, key2, "--key2");
  RefuseExistingKeyMaterial(options.output, options.force, "wrap");
  output.Prepare();
  // Empty when none is to be set: an empty passphrase is refused when read.
  SecretBytes passphrase;
  if (options.passphrase.Given()) {
    // The confirmation applies only when the terminal is asked; a file or descriptor is read once.
    passphrase = ReadPassphrase(options.passphrase, "a passphrase for " + options.output, /*confirm=*/true,
                                passphrase_file.get());
  }

  const SecretBytes pem1 = ReadSecret(key1, kMaxPrivateKeyFileSize, "a private key");
  const SecretBytes pem2 = ReadSecret(key2, kMaxPrivateKeyFileSize, "a private key");
  std::optional<Orvane::KeyMaterial> material;
  try {
    material = Orvane::WrapKeyMaterial(pem1, pem2);
  } catch (const std::exception& error) {
    // The library names the key "key1" or "key2"; the user knows it by its file.
    const std::string_view what = error.what();
    // Position 6 is past "key1:" and the space after it: "key1: too short" becomes "FILE: too
    // short".
    if (what.starts_with("key1:")) throw std::runtime_error(key1.Name() + ": " + std::string(what.substr(6)));
    if (what.starts_with("key2:")) throw std::runtime_error(key2.Name() + ": " + std::string(what.substr(6)));
    throw;
  }
  // Sealing takes the PCRs and no passphrase; otherwise an empty passphrase selects version 1.
  // Without force, kRefuse also covers a file that appeared after the earlier existence check.
  output.Commit(options.sealing.tpm ? SerializeSealedKeyMaterial(*material, pcrs)
                                    : SerializeKeyMaterial(*material, AsText(passphrase)),
                OutputFile::FolderFlush::kNow,
                options.force ? OutputFile::AtPath::kReplace : OutputFile::AtPath::kRefuse);
  std::printf("wrote key material %s\n", Printable(options.output).c_str());
  if (!options.passphrase.Given() && !options.sealing.tpm) NoteUnprotected("wrap", options.output);
  return 0;
}

}  // namespace OrvaneTool
