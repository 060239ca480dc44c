// SPDX-License-Identifier: Apache-2.0
// orvane verify: whether a signature file is the signature of a file by one key of a key material file.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "tool_files.hpp"

namespace OrvaneTool {
namespace {

struct VerifyOptions {
  std::string material;
  std::int32_t key_no = 0;
  std::string input;
  std::optional<std::string> signature_file;
  std::string format;
  std::optional<std::string> payload_output;
};

// A JWS file holds one token, optionally ended by a newline.
std::string_view TokenOf(const std::vector<std::uint8_t>& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

int VerifyJws(const VerifyOptions& options) {
  if (options.signature_file) throw UsageError("--format jws takes one operand, the JWS file");
  InstallMaterial(options.material);
  const std::vector<std::uint8_t> bytes = ReadBytes(options.input);
  const auto verified = Orvane::VerifyJws(TokenOf(bytes));
  // A key number, when given, is the key the token must be by.
  if (!verified || (options.key_no != 0 && verified->key_no != options.key_no)) {
    const std::string by = options.key_no != 0 ? "key " + std::to_string(options.key_no) : "key 1 or key 2";
    static_cast<void>(std::fprintf(stderr, "orvane verify: not valid: %s is not an RS256 JWS by %s\n",
                                   options.input.c_str(), by.c_str()));
    return kExitNotValid;
  }
  if (options.payload_output) {
    WriteBytes(*options.payload_output, verified->payload.data(), verified->payload.size(),
               /*owner_only=*/false);
  }
  std::printf("valid: %s is a JWS by key %d\n", options.input.c_str(), verified->key_no);
  return 0;
}

int Verify(const VerifyOptions& options) {
  if (options.format == "jws") return VerifyJws(options);
  if (options.payload_output) throw UsageError("-o needs --format jws");
  if (options.key_no == 0) throw UsageError("-k is required");
  if (!options.signature_file) throw UsageError("SIG is required");
  if (options.input == "-" && options.signature_file == "-")
    throw UsageError("FILE and SIG cannot both be standard input");
  InstallMaterial(options.material);
  const std::vector<std::uint8_t> data = ReadBytes(options.input);
  const std::vector<std::uint8_t> signature_bytes = ReadBytes(*options.signature_file);

  Orvane::Signature signature;
  const bool valid = WithLoadedKey(options.material, options.key_no,
                                   [&] { return signature.Verify(data, signature_bytes, options.key_no); });
  if (!valid) {
    static_cast<void>(std::fprintf(stderr,
                                   "orvane verify: not valid: %s is not a signature of %s by key %d\n",
                                   options.signature_file->c_str(), options.input.c_str(), options.key_no));
    return kExitNotValid;
  }
  std::printf("valid: %s is a signature of %s by key %d\n", options.signature_file->c_str(),
              options.input.c_str(), options.key_no);
  return 0;
}

}  // namespace

Command AddVerify(CLI::App& tool) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = AddCommand(
      tool, "verify", "exit 0: valid; 1: not valid; 2: error",
      "verify -m MATERIAL -k N FILE SIG | verify -m MATERIAL --format jws [-k N] [-o PAYLOAD] JWSFILE",
      "Checks that SIG is a signature of FILE (- for standard input) by key N (1 or 2) of MATERIAL.\n"
      "--format jws checks the compact JSON Web Signature in JWSFILE instead: RS256, by the key its kid\n"
      "names (key N if -k is given), and writes its payload to PAYLOAD if asked. Exit status 0: valid;\n"
      "1: not valid; 2: error. The loaded key's public part is written to standard output.");
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  AddKeyNumberOption(command, options->key_no, /*required=*/false);
  AddFormatOption(command, options->format, {"raw", "jws"});
  command->add_option("-o", options->payload_output, "with --format jws: the file to write the payload to")
      ->type_name("PAYLOAD");
  command->add_option("FILE", options->input, "the signed file or the JWS file, - for standard input")
      ->type_name("")
      ->required();
  command->add_option("SIG", options->signature_file, "the signature file, - for standard input")
      ->type_name("");
  return {command, [options] { return Verify(*options); }};
}

}  // namespace OrvaneTool
