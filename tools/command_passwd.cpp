// SPDX-License-Identifier: Apache-2.0
// orvane passwd: adds, changes or removes the passphrase of a key material file, keeping its keys.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {

int Passwd(const PasswdOptions& options) {
  KeepSecretsOutOfCoreDumps();
  // The file itself is rewritten, not a symbolic link that leads to it: a link would otherwise be
  // replaced and the file it names keep the old passphrase.
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(options.material, error);
  InputFile input(error ? options.material : target.string());
  OutputFile output(input.Path(), OutputKind::kPrivate);
  // Neither passphrase may come from the file being rewritten: the new one would be a line that the
  // rewrite destroys, so that nothing could open the file again.
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  const std::unique_ptr<InputFile> new_passphrase_file = OpenPassphraseFile(options.new_passphrase);
  for (const auto& origin : {OriginOf(options.passphrase, passphrase_file.get()),
                             OriginOf(options.new_passphrase, new_passphrase_file.get())}) {
    if (origin && origin->identity.SameFile(input.Identity()))
      throw FileError("-m " + options.material + " is the same file as " + origin->name +
                      "; passwd would rewrite the file that the passphrase is read from");
  }
  output.Prepare();
  // A current passphrase given for a file that has none does no harm here: passwd is how one is added.
  const LoadedMaterial loaded =
      ReadKeyMaterial(input, options.passphrase, passphrase_file.get(), UnusedPassphrase::kIgnore);

  // The same wrapped keys go into the new file, which replaces the old one atomically: a reader sees
  // one or the other, never a mixture.
  if (options.remove) {
    if (!loaded.passphrase_protected)
      throw std::runtime_error(options.material + ": has no passphrase to remove");
    output.Commit(SerializeKeyMaterial(loaded.material));
    std::printf("removed the passphrase of %s\n", Printable(options.material).c_str());
    return 0;
  }
  const SecretBytes passphrase = ReadPassphrase(options.new_passphrase, "a new passphrase for " + options.material,
                                                /*confirm=*/true, new_passphrase_file.get());
  output.Commit(SerializeKeyMaterial(loaded.material, AsText(passphrase)));
  std::printf("%s the passphrase of %s\n", loaded.passphrase_protected ? "changed" : "set",
              Printable(options.material).c_str());
  return 0;
}

}  // namespace OrvaneTool
