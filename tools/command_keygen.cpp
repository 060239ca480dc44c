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
};

int Keygen(const KeygenOptions& options) {
  if (options.pem_dir && !IsDirectory(*options.pem_dir))
    throw FileError("--pem-dir " + *options.pem_dir + ": not a directory");

  std::vector<std::string> written;
  const Orvane::KeyMaterial material =
      Orvane::GenerateKeyMaterial([&](std::int32_t key_no, std::span<const std::uint8_t> pem) {
        if (!options.pem_dir) return;
        const std::string path = *options.pem_dir + "/key" + std::to_string(key_no) + ".pem";
        WriteBytes(path, pem.data(), pem.size(), /*owner_only=*/true);
        written.push_back(path);
      });
  material.Save(options.output);
  std::printf("wrote key material %s\n", options.output.c_str());
  for (const std::string& path : written) std::printf("wrote private key %s\n", path.c_str());
  return 0;
}

}  // namespace

Command AddKeygen(CLI::App& tool) {
  auto options = std::make_shared<KeygenOptions>();
  CLI::App* command = AddCommand(
      tool, "keygen", "two fresh RSA-2048 keys, wrapped (and their PEMs if asked)",
      "keygen -o MATERIAL [--pem-dir DIR]",
      "Generates two fresh RSA-2048 private keys and writes them, wrapped, to the key material file\n"
      "MATERIAL (mode 0600). With --pem-dir, also writes them unencrypted as DIR/key1.pem and\n"
      "DIR/key2.pem (PKCS#8, mode 0600); keep those safe or delete them.");
  command->add_option("-o", options->output, "the key material file to write")
      ->type_name("MATERIAL")
      ->required();
  command->add_option("--pem-dir", options->pem_dir, "also write the keys as DIR/key1.pem and DIR/key2.pem")
      ->type_name("DIR");
  return {command, [options] { return Keygen(*options); }};
}

}  // namespace OrvaneTool
