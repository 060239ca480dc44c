// SPDX-License-Identifier: Apache-2.0
// orvane jwks: the public parts of both keys of a key material file, as a JSON Web Key Set.
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "tool_files.hpp"

namespace OrvaneTool {
namespace {

struct JwksOptions {
  std::string material;
  std::optional<std::string> output;
};

int Jwks(const JwksOptions& options) {
  const Orvane::KeyMaterial material = Orvane::KeyMaterial::Load(options.material);
  // Each key on its own first, so that an error names the key that cannot be loaded.
  for (const std::int32_t key_no : {1, 2})
    WithLoadedKey(options.material, key_no, [&] { return Orvane::ExportPublicKeyJwk(material, key_no); });
  WriteText(options.output, Orvane::ExportJwkSet(material) + "\n", "JWK Set");
  return 0;
}

}  // namespace

Command AddJwks(CLI::App& tool) {
  auto options = std::make_shared<JwksOptions>();
  CLI::App* command = AddCommand(
      tool, "jwks", "both keys' public parts as a JSON Web Key Set", "jwks -m MATERIAL [-o FILE]",
      "Writes the public parts of keys 1 and 2 of MATERIAL as a JSON Web Key Set ({\"keys\":[...]})\n"
      "for RS256 to FILE, or to standard output; each key's kid is its RFC 7638 thumbprint.");
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  command->add_option("-o", options->output, "the file to write (default: standard output)")
      ->type_name("FILE");
  return {command, [options] { return Jwks(*options); }};
}

}  // namespace OrvaneTool
