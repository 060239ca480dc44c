// SPDX-License-Identifier: Apache-2.0
// orvane wrap: existing private keys, wrapped into a key material file.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"

namespace OrvaneTool {
namespace {

struct WrapOptions {
  std::string key1;
  std::string key2;
  std::string output;
  bool force = false;
  PassphraseSource passphrase;
};

int Wrap(const WrapOptions& options) {
  KeepSecretsOutOfCoreDumps();
  InputFile key1(options.key1);
  InputFile key2(options.key2);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPrivate);
  output.RefuseSameFileAs(key1, "--key1");
  output.RefuseSameFileAs(key2, "--key2");
  if (passphrase_file) output.RefuseSameFileAs(*passphrase_file, "--passphrase-file");
  RefuseExistingKeyMaterial(options.output, options.force, "wrap");
  output.Prepare();
  // Empty when none is to be set: an empty passphrase is refused when read.
  SecretBytes passphrase;
  if (options.passphrase.Given()) {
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
    if (what.starts_with("key1:")) throw std::runtime_error(key1.Name() + ": " + std::string(what.substr(6)));
    if (what.starts_with("key2:")) throw std::runtime_error(key2.Name() + ": " + std::string(what.substr(6)));
    throw;
  }
  output.Commit(SerializeKeyMaterial(*material, AsText(passphrase)));
  std::printf("wrote key material %s\n", options.output.c_str());
  if (!options.passphrase.Given()) NoteUnprotected("wrap", options.output);
  return 0;
}

}  // namespace

Command AddWrap(CLI::App& tool) {
  auto options = std::make_shared<WrapOptions>();
  CLI::App* command = AddCommand(
      tool, "wrap", "wrap existing private keys (PKCS#8 or PKCS#1, PEM or DER)",
      "wrap --key1 PEM --key2 PEM -o MATERIAL [--force] [--passphrase-file FILE | --passphrase-fd N | "
      "--ask-passphrase]",
      "Wraps two existing RSA-2048 private keys (PKCS#8 or PKCS#1, PEM or DER, unencrypted, public\n"
      "exponent of at most 3 bytes, files of at most 64 KiB) into the key material file MATERIAL\n"
      "(mode 0600), under a fresh random AES key, IV and scramble mask. A key whose parts do not agree\n"
      "(an exponent of 1 or an even one, a wrong D or CRT part) is refused, as every later load would\n"
      "refuse it. An existing MATERIAL is replaced only with --force: its keys would be lost."
      "\n\n"
      "With a passphrase, from the first line of --passphrase-file FILE or of --passphrase-fd N, or\n"
      "asked for twice on the terminal without echo (--ask-passphrase), MATERIAL is written in format\n"
      "version 2, its keys encrypted under it; without one, in version 1, which anyone who has the\n"
      "file can sign with (a line on standard error says so).\n" +
          std::string(kPassphraseHelp));
  command->add_option("--key1", options->key1, "the private key to wrap as key 1")
      ->type_name("PEM")
      ->required();
  command->add_option("--key2", options->key2, "the private key to wrap as key 2")
      ->type_name("PEM")
      ->required();
  command->add_option("-o", options->output, "the key material file to write")
      ->type_name("MATERIAL")
      ->required();
  command->add_flag("--force", options->force, "replace an existing MATERIAL");
  AddPassphraseOptions(command, options->passphrase, "--", "a passphrase for MATERIAL", /*ask_flag=*/true);
  return {command, [options] { return Wrap(*options); }};
}

}  // namespace OrvaneTool
