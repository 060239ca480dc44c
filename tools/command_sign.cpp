// SPDX-License-Identifier: Apache-2.0
// orvane sign: the signatures of files by one key of a key material file, raw or as a JWS.
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.hpp"

namespace OrvaneTool {
namespace {

struct SignOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::string output;
  std::vector<std::string> inputs;
  std::string format;
  std::optional<std::string> typ;
  bool dump = false;
};

// sign --format jws: FILE, read whole, as the payload of one compact JWS written as one line.
int SignJws(const SignOptions& options) {
  if (options.inputs.size() != 1) throw UsageError("--format jws signs one FILE");
  if (IsDirectory(options.output))
    throw UsageError("-o " + options.output + ": --format jws writes one file");
  KeepSecretsOutOfCoreDumps();
  InputFile material(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPublicNotStdout);
  output.RefuseSameFileAs(material, "-m");
  if (passphrase_file) output.RefuseSameFileAs(*passphrase_file, "--passphrase-file");
  InstallKeyMaterial(material, options.passphrase, passphrase_file.get());
  InputFile input(options.inputs.front());
  output.RefuseSameFileAs(input, "FILE");
  output.Prepare();
  const std::vector<std::uint8_t> payload = ReadAll(input, kMaxJwsPayloadSize, "a JWS payload");

  const auto jws = WithLoadedKey(options.material, options.key_no, [&] {
    const LibraryConsole console(options.dump);
    return Orvane::SignJws(payload, options.key_no, options.typ);
  });
  if (!jws) throw std::runtime_error("signing with key " + std::to_string(options.key_no) + " failed");
  const std::string line = *jws + "\n";
  output.Commit(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  std::printf("wrote the JWS of %s by key %d to %s\n", options.inputs.front().c_str(), options.key_no,
              options.output.c_str());
  return 0;
}

// Where each input's signature goes: -o itself for one input, or OUTDIR/<name>.sig for each input
// when -o names a folder (which several inputs need).
std::vector<std::string> SignaturePaths(const SignOptions& options) {
  if (!IsDirectory(options.output)) {
    if (options.inputs.size() > 1)
      throw UsageError("-o " + options.output + ": not a folder; several FILEs need -o OUTDIR");
    return {options.output};
  }
  std::vector<std::string> paths;
  std::map<std::string, std::string> input_of;  // signature path -> the input signed into it
  for (const std::string& input : options.inputs) {
    const std::string name = std::filesystem::path(input).filename().string();
    if (input == "-" || name.empty() || name == "." || name == "..")
      throw UsageError("FILE " + input + " has no file name for " + options.output + "/NAME.sig");
    const std::string path = (std::filesystem::path(options.output) / (name + ".sig")).string();
    const auto [other, added] = input_of.emplace(path, input);
    if (!added) {
      std::string message = other->second;
      message.append(" and ").append(input).append(" would both be signed into ").append(path);
      throw UsageError(message);
    }
    paths.push_back(path);
  }
  return paths;
}

int Sign(const SignOptions& options) {
  if (options.format == "jws") return SignJws(options);
  if (options.typ) throw UsageError("--typ needs --format jws");
  KeepSecretsOutOfCoreDumps();
  const std::vector<std::string> paths = SignaturePaths(options);
  InputFile material(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  std::vector<std::unique_ptr<OutputFile>> outputs;
  for (const std::string& path : paths) {
    outputs.push_back(std::make_unique<OutputFile>(path, OutputKind::kPublicNotStdout));
    outputs.back()->RefuseSameFileAs(material, "-m");
    if (passphrase_file) outputs.back()->RefuseSameFileAs(*passphrase_file, "--passphrase-file");
  }
  InstallKeyMaterial(material, options.passphrase, passphrase_file.get());

  // Each file is hashed as it streams, opened one at a time; one key load then signs every digest.
  std::vector<std::array<std::uint8_t, 32>> digests;
  for (const std::string& path : options.inputs) {
    InputFile input(path);
    for (const auto& output : outputs) output->RefuseSameFileAs(input, "FILE");
    if (outputs.size() == 1) outputs.front()->Prepare();  // a FIFO's reader or a full folder, before the work
    digests.push_back(HashFile(input));
  }
  const std::vector<std::span<const std::uint8_t>> digest_spans(digests.begin(), digests.end());
  Orvane::Signature signature;
  const auto signatures = WithLoadedKey(options.material, options.key_no, [&] {
    const LibraryConsole console(options.dump);
    return signature.SignDigestBatch(digest_spans, options.key_no);
  });
  if (!signatures || signatures->size() != outputs.size())
    throw std::runtime_error("signing with key " + std::to_string(options.key_no) + " failed");

  // Into a folder, every signature file is flushed and renamed, then the folder flushed once.
  const bool into_folder = paths.front() != options.output;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    outputs[i]->Commit((*signatures)[i],
                       into_folder ? OutputFile::FolderFlush::kByCaller : OutputFile::FolderFlush::kNow);
    std::printf("wrote the signature of %s by key %d to %s\n", options.inputs[i].c_str(), options.key_no,
                paths[i].c_str());
  }
  if (into_folder) FlushFolderOf(paths.front());
  return 0;
}

}  // namespace

Command AddSign(CLI::App& tool) {
  auto options = std::make_shared<SignOptions>();
  CLI::App* command = AddCommand(
      tool, "sign", "the 256-byte raw signature of FILE into SIG, of each FILE into OUTDIR, or a JWS",
      "sign -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [--dump] -o SIG FILE\n"
      "sign -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [--dump] -o OUTDIR FILE...\n"
      "sign -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N --format jws [--typ TYP] [--dump] -o "
      "JWSFILE FILE",
      "Signs FILE (- for standard input) with key N (1 or 2) of MATERIAL and writes the 256-byte\n"
      "RSASSA-PKCS1-v1_5 SHA-256 signature to SIG. When -o names a folder (required for several\n"
      "FILEs), the signature of each FILE goes to OUTDIR/NAME.sig, NAME being FILE's file name; one\n"
      "key load signs them all. FILE is hashed as it is read, so a file of any size takes little\n"
      "memory. --format jws writes a compact JSON Web Signature (RS256) with FILE (up to 16 MiB) as its\n"
      "payload to JWSFILE instead, one line; its header names the key by kid and carries TYP as typ\n"
      "when given. With --dump, the loaded key's public part is written to standard output first,\n"
      "once."
      "\n\n" +
          MaterialPassphraseHelp());
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  AddMaterialPassphraseOptions(command, options->passphrase);
  AddKeyNumberOption(command, options->key_no);
  AddFormatOption(command, options->format, {"raw", "jws"});
  command->add_option("--typ", options->typ, "with --format jws: the header's typ, e.g. JWT")
      ->type_name("TYP");
  command->add_option("-o", options->output, "the signature file to write, or the folder for NAME.sig files")
      ->type_name("SIG|OUTDIR")
      ->required();
  AddDumpFlag(command, options->dump);
  command->add_option("FILE", options->inputs, "the files to sign, - for standard input")
      ->type_name("")
      ->required();
  return {command, [options] { return Sign(*options); }};
}

}  // namespace OrvaneTool
