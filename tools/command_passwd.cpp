// SPDX-License-Identifier: Apache-2.0
// orvane passwd: adds, changes or removes the passphrase of a key material file, keeping its keys.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "commands.hpp"

namespace OrvaneTool {
namespace {

struct PasswdOptions {
  std::string material;
  PassphraseSource passphrase;
  PassphraseSource new_passphrase;
  bool remove = false;
};

int Passwd(const PasswdOptions& options) {
  KeepSecretsOutOfCoreDumps();
  // The file itself is rewritten, not a symbolic link that leads to it: a link would otherwise be
  // replaced and the file it names keep the old passphrase.
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(options.material, error);
  InputFile input(error ? options.material : target.string());
  OutputFile output(input.Path(), OutputKind::kPrivate);
  output.Prepare();
  // A current passphrase given for a file that has none does no harm here: passwd is how one is added.
  const LoadedMaterial loaded = ReadKeyMaterial(input, options.passphrase, /*passphrase_file=*/nullptr, UnusedPassphrase::kIgnore);

  // The same wrapped keys go into the new file, which replaces the old one atomically: a reader sees
  // one or the other, never a mixture.
  if (options.remove) {
    if (!loaded.passphrase_protected)
      throw std::runtime_error(options.material + ": has no passphrase to remove");
    output.Commit(SerializeKeyMaterial(loaded.material));
    std::printf("removed the passphrase of %s\n", options.material.c_str());
    return 0;
  }
  const SecretBytes passphrase =
      ReadPassphrase(options.new_passphrase, "a new passphrase for " + options.material, /*confirm=*/true);
  output.Commit(SerializeKeyMaterial(loaded.material, AsText(passphrase)));
  std::printf("%s the passphrase of %s\n", loaded.passphrase_protected ? "changed" : "set",
              options.material.c_str());
  return 0;
}

}  // namespace

Command AddPasswd(CLI::App& tool) {
  auto options = std::make_shared<PasswdOptions>();
  CLI::App* command = AddCommand(
      tool, "passwd", "add, change or remove the passphrase of MATERIAL",
      "passwd -m MATERIAL [--passphrase-file OLD] [--new-passphrase-file NEW]\n"
      "passwd -m MATERIAL [--passphrase-file OLD] --remove",
      "Rewrites the key material file MATERIAL, keeping its keys: under a new passphrase (format\n"
      "version 2), or with --remove without one (version 1, which anyone who has the file can sign\n"
      "with). The file is replaced atomically and keeps mode 0600; a symbolic link is followed and\n"
      "the file it names rewritten. The current passphrase, if MATERIAL has one, comes from\n"
      "--passphrase-file or --passphrase-fd; the new one from --new-passphrase-file or\n"
      "--new-passphrase-fd (each the first line of the file or descriptor); either is asked for on\n"
      "the terminal without echo when not given, the new one twice.\n" +
          std::string(kPassphraseHelp));
  command->add_option("-m", options->material, "the key material file to rewrite")
      ->type_name("MATERIAL")
      ->required();
  AddPassphraseOptions(command, options->passphrase, "--", "the current passphrase", /*ask_flag=*/false);
  AddPassphraseOptions(command, options->new_passphrase, "--new-", "the new passphrase", /*ask_flag=*/false);
  CLI::Option* remove = command->add_flag("--remove", options->remove, "write MATERIAL without a passphrase");
  remove->excludes("--new-passphrase-file")->excludes("--new-passphrase-fd");
  return {command, [options] { return Passwd(*options); }};
}

}  // namespace OrvaneTool
