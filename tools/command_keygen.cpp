// SPDX-License-Identifier: Apache-2.0
// orvane keygen: two fresh keys, wrapped into a key material file.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "tool_files.hpp"

namespace OrvaneTool {
namespace {

struct KeygenOptions {
  std::string output;
  std::optional<std::string> pem_dir;
  PassphraseSource passphrase;
};

int Keygen(const KeygenOptions& options) {
  if (options.pem_dir && !IsDirectory(*options.pem_dir))
    throw FileError("--pem-dir " + *options.pem_dir + ": not a directory");
  // Asked before the keys are made, so that a mistyped passphrase costs nothing. Empty when none is
  // to be set: an empty passphrase is refused when read.
  WipedBytes passphrase;
  if (options.passphrase.Given())
    passphrase = ReadPassphrase(options.passphrase, "a passphrase for " + options.output, /*confirm=*/true);

  std::vector<std::string> written;
  const Orvane::KeyMaterial material =
      Orvane::GenerateKeyMaterial([&](std::int32_t key_no, std::span<const std::uint8_t> pem) {
        if (!options.pem_dir) return;
        const std::string path = *options.pem_dir + "/key" + std::to_string(key_no) + ".pem";
        WriteBytes(path, pem.data(), pem.size(), /*owner_only=*/true);
        written.push_back(path);
      });
  if (!passphrase.empty()) {
    material.Save(options.output, AsText(passphrase));
  } else {
    material.Save(options.output);
  }
  std::printf("wrote key material %s\n", options.output.c_str());
  for (const std::string& path : written) std::printf("wrote private key %s\n", path.c_str());
  return 0;
}

}  // namespace

Command AddKeygen(CLI::App& tool) {
  auto options = std::make_shared<KeygenOptions>();
  CLI::App* command = AddCommand(
      tool, "keygen", "two fresh RSA-2048 keys, wrapped (and their PEMs if asked)",
      "keygen -o MATERIAL [--pem-dir DIR] [--passphrase-file FILE | --passphrase-fd N | --ask-passphrase]",
      "Generates two fresh RSA-2048 private keys and writes them, wrapped, to the key material file\n"
      "MATERIAL (mode 0600). With --pem-dir, also writes them unencrypted as DIR/key1.pem and\n"
      "DIR/key2.pem (PKCS#8, mode 0600); keep those safe or delete them."
      "\n\n"
      "With a passphrase, from the first line of --passphrase-file FILE or of --passphrase-fd N, or\n"
      "asked for twice on the terminal without echo (--ask-passphrase), MATERIAL is written in format\n"
      "version 2, its keys encrypted under it; without one, in version 1, which anyone who has the\n"
      "file can sign with.\n" +
          std::string(kPassphraseHelp));
  command->add_option("-o", options->output, "the key material file to write")
      ->type_name("MATERIAL")
      ->required();
  command->add_option("--pem-dir", options->pem_dir, "also write the keys as DIR/key1.pem and DIR/key2.pem")
      ->type_name("DIR");
  AddPassphraseOptions(command, options->passphrase, "--", "a passphrase for MATERIAL", /*ask_flag=*/true);
  return {command, [options] { return Keygen(*options); }};
}

}  // namespace OrvaneTool
