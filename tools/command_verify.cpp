// SPDX-License-Identifier: Apache-2.0
// orvane verify: whether signature files are signatures of files by one key of a key material file.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace OrvaneTool {
namespace {

// A signature is 256 bytes; one more tells a longer file from one of the right size without reading
// the rest of it.
constexpr std::size_t kSignatureReadLimit = 257;

struct VerifyOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::vector<std::string> operands;  // FILE SIG [FILE SIG ...], or JWSFILE
  std::string format;
  std::optional<std::string> payload_output;
  bool dump = false;
};

// A JWS file holds one token, optionally ended by a newline.
std::string_view TokenOf(const std::vector<std::uint8_t>& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// verify --format jws: the key is the one the token's kid names (key N when -k is given).
int VerifyJws(const VerifyOptions& options) {
  if (options.operands.size() != 1) throw UsageError("--format jws takes one operand, the JWS file");
  const std::string& path = options.operands.front();
  KeepSecretsOutOfCoreDumps();
  InputFile material(options.material);
  InputFile jws_file(path);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  std::optional<OutputFile> payload_output;
  if (options.payload_output) {
    payload_output.emplace(*options.payload_output, OutputKind::kPublicNotStdout);
    payload_output->RefuseSameFileAs(material, "-m");
    payload_output->RefuseSameFileAs(jws_file, "JWSFILE");
    if (passphrase_file) payload_output->RefuseSameFileAs(*passphrase_file, "--passphrase-file");
    payload_output->Prepare();
  }
  InstallKeyMaterial(material, options.passphrase, passphrase_file.get());
  const std::vector<std::uint8_t> bytes = ReadAll(jws_file, kMaxJwsFileSize, "a JWS file");

  const auto verified = [&] {
    const LibraryConsole console(options.dump);
    return Orvane::VerifyJws(TokenOf(bytes));
  }();
  if (!verified || (options.key_no != 0 && verified->key_no != options.key_no)) {
    const std::string by = options.key_no != 0 ? "key " + std::to_string(options.key_no) : "key 1 or key 2";
    static_cast<void>(std::fprintf(stderr, "orvane verify: not valid: %s is not an RS256 JWS by %s\n",
                                   path.c_str(), by.c_str()));
    return kExitNotValid;
  }
  if (payload_output) payload_output->Commit(verified->payload);
  std::printf("valid: %s is a JWS by key %d\n", path.c_str(), verified->key_no);
  return 0;
}

int Verify(const VerifyOptions& options) {
  if (options.format == "jws") return VerifyJws(options);
  if (options.payload_output) throw UsageError("-o needs --format jws");
  if (options.key_no == 0) throw UsageError("-k is required");
  if (options.operands.size() % 2 != 0)
    throw UsageError("expected FILE SIG pairs; " + options.operands.back() + " has no SIG");
  if (std::count(options.operands.begin(), options.operands.end(), "-") > 1)
    throw UsageError("standard input (-) can be only one FILE or SIG");
  KeepSecretsOutOfCoreDumps();
  {
    InputFile material(options.material);
    InstallKeyMaterial(material, options.passphrase);
  }

  // Each file is hashed as it streams and each signature file read to one byte past a signature's
  // size, one file at a time; one key load then checks every pair.
  const std::size_t pairs = options.operands.size() / 2;
  std::vector<std::array<std::uint8_t, 32>> digests(pairs);
  std::vector<std::vector<std::uint8_t>> signatures(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    {
      InputFile signature_file(options.operands[2 * i + 1]);
      signatures[i] = ReadPrefix(signature_file, kSignatureReadLimit);
    }
    InputFile input(options.operands[2 * i]);
    digests[i] = HashFile(input);
  }
  std::vector<Orvane::SignedDigest> items;
  for (std::size_t i = 0; i < pairs; ++i) items.push_back({digests[i], signatures[i]});
  Orvane::Signature signature;
  const std::vector<bool> valid = WithLoadedKey(
      options.material, options.key_no, [&] {
        const LibraryConsole console(options.dump);
        return signature.VerifyDigestBatch(items, options.key_no);
      });

  int status = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const char* file = options.operands[2 * i].c_str();
    const char* signature_file = options.operands[2 * i + 1].c_str();
    if (i < valid.size() && valid[i]) {
      std::printf("valid: %s is a signature of %s by key %d\n", signature_file, file, options.key_no);
    } else {
      static_cast<void>(std::fprintf(stderr,
                                     "orvane verify: not valid: %s is not a signature of %s by key %d\n",
                                     signature_file, file, options.key_no));
      status = kExitNotValid;
    }
  }
  return status;
}

}  // namespace

Command AddVerify(CLI::App& tool) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = AddCommand(
      tool, "verify", "exit 0: every SIG valid; 1: not valid; 2: error",
      "verify -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [--dump] FILE SIG [FILE SIG ...]\n"
      "verify -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] --format jws [-k N] [--dump] [-o PAYLOAD] "
      "JWSFILE",
      "Checks that each SIG is a signature of the FILE before it (- for standard input, once) by key N\n"
      "(1 or 2) of MATERIAL; one key load checks every pair. FILE is hashed as it is read, so a file of\n"
      "any size takes little memory. Exit status 0: every SIG is valid; 1: one or more are not (one\n"
      "line each on standard error); 2: error. --format jws checks the compact JSON Web Signature in\n"
      "JWSFILE instead: RS256, by the key its kid names (key N if -k is given), and writes its payload\n"
      "to PAYLOAD if asked; exit status as above. With --dump, the loaded key's public part is written\n"
      "to standard output first, once."
      "\n\n" +
          MaterialPassphraseHelp());
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  AddMaterialPassphraseOptions(command, options->passphrase);
  AddKeyNumberOption(command, options->key_no, /*required=*/false);
  AddFormatOption(command, options->format, {"raw", "jws"});
  command->add_option("-o", options->payload_output, "with --format jws: the file to write the payload to")
      ->type_name("PAYLOAD");
  AddDumpFlag(command, options->dump);
  command
      ->add_option("FILE", options->operands,
                   "each signed file, followed by its signature file (or the JWS file)")
      ->type_name("SIG")
      ->required();
  return {command, [options] { return Verify(*options); }};
}

}  // namespace OrvaneTool
