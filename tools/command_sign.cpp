// SPDX-License-Identifier: Apache-2.0
// orvane sign: the signature of a file by one key of a key material file.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "tool_files.hpp"

namespace OrvaneTool {
namespace {

struct SignOptions {
  std::string material;
  std::int32_t key_no = 0;
  std::string output;
  std::string input;
  std::string format;
  std::optional<std::string> typ;
};

int Sign(const SignOptions& options) {
  if (options.typ && options.format != "jws") throw UsageError("--typ needs --format jws");
  InstallMaterial(options.material);
  const std::vector<std::uint8_t> data = ReadBytes(options.input);

  if (options.format == "jws") {
    const auto jws = WithLoadedKey(options.material, options.key_no,
                                   [&] { return Orvane::SignJws(data, options.key_no, options.typ); });
    if (!jws) throw std::runtime_error("signing with key " + std::to_string(options.key_no) + " failed");
    const std::string line = *jws + "\n";
    WriteBytes(options.output, reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
               /*owner_only=*/false);
    std::printf("wrote the JWS of %s by key %d to %s\n", options.input.c_str(), options.key_no,
                options.output.c_str());
    return 0;
  }

  Orvane::Signature signature;
  const auto signed_bytes =
      WithLoadedKey(options.material, options.key_no, [&] { return signature.Sign(data, options.key_no); });
  if (!signed_bytes)
    throw std::runtime_error("signing with key " + std::to_string(options.key_no) + " failed");
  WriteBytes(options.output, signed_bytes->data(), signed_bytes->size(), /*owner_only=*/false);
  std::printf("wrote the signature of %s by key %d to %s\n", options.input.c_str(), options.key_no,
              options.output.c_str());
  return 0;
}

}  // namespace

Command AddSign(CLI::App& tool) {
  auto options = std::make_shared<SignOptions>();
  CLI::App* command = AddCommand(
      tool, "sign", "the 256-byte raw signature of FILE, or its JWS, into SIG",
      "sign -m MATERIAL -k N [--format raw|jws [--typ TYP]] -o SIG FILE",
      "Signs FILE (- for standard input) with key N (1 or 2) of MATERIAL and writes the 256-byte\n"
      "RSASSA-PKCS1-v1_5 SHA-256 signature to SIG. --format jws writes a compact JSON Web Signature\n"
      "(RS256) with FILE as its payload instead, one line; its header names the key by kid and carries\n"
      "TYP as typ when given. The loaded key's public part is written to standard output.");
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  AddKeyNumberOption(command, options->key_no);
  AddFormatOption(command, options->format, {"raw", "jws"});
  command->add_option("--typ", options->typ, "the JWS header's typ, e.g. JWT")->type_name("TYP");
  command->add_option("-o", options->output, "the signature file to write")->type_name("SIG")->required();
  command->add_option("FILE", options->input, "the file to sign, - for standard input")
      ->type_name("")
      ->required();
  return {command, [options] { return Sign(*options); }};
}

}  // namespace OrvaneTool
