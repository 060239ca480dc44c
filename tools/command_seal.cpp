// SPDX-License-Identifier: Apache-2.0
// orvane seal: a key material file of any version, rewritten sealed by this machine's TPM (version 3).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {

int Seal(const SealOptions& options) {
  KeepSecretsOutOfCoreDumps();
  // Parsed before any file is opened, so a malformed list ends the run first; "7,0,7" comes back
  // as 0, 7, and an empty string as an empty list.
  const std::vector<std::uint32_t> pcrs = ParsePcrList(options.pcrs);
  InputFile input(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPrivate);
  output.RefuseSameFileAs(input, "-m");
  if (passphrase_file) output.RefuseSameFileAs(*passphrase_file, "--passphrase-file");
  // The check does not follow symbolic links, so even a dangling link at the output path needs
  // --force.
  RefuseExistingKeyMaterial(options.output, options.force, "seal");
  output.Prepare();
  // For a version 2 input the passphrase is read or asked for only here, once the output checks
  // have passed.
  const LoadedMaterial loaded = ReadKeyMaterial(input, options.passphrase, passphrase_file.get());
  output.Commit(SerializeSealedKeyMaterial(loaded.material, pcrs));
  std::printf("sealed the keys of %s into %s\n", input.Name().c_str(), options.output.c_str());
  return 0;
}

}  // namespace OrvaneTool
