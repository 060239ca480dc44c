// SPDX-License-Identifier: Apache-2.0
// orvane keygen: two fresh keys, wrapped into a key material file.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {
namespace {

// The folder --pem-dir names, created (mode 0700) when it is missing and removed again unless the
// command succeeds.
class PemFolder {
 public:
  explicit PemFolder(std::string path) : path_(std::move(path)) {
    struct stat info {};
    if (stat(path_.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) throw FileError("--pem-dir " + path_ + ": not a directory");
      return;
    }
    if (errno != ENOENT || mkdir(path_.c_str(), 0700) != 0)
      throw FileError("--pem-dir " + path_ + ": cannot create it: " + std::generic_category().message(errno));
    created_ = true;
  }
  ~PemFolder() {
    if (created_) rmdir(path_.c_str());
  }
  PemFolder(const PemFolder&) = delete;
  PemFolder& operator=(const PemFolder&) = delete;
  void Keep() { created_ = false; }

 private:
  std::string path_;
  bool created_ = false;
};

// True when the paths `a` and `b` name the same file, whether or not it exists yet.
bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ignored;
  const auto resolved = [&](const std::string& path) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored)
        .lexically_normal();
  };
  return resolved(a) == resolved(b) || std::filesystem::equivalent(a, b, ignored);
}

}  // namespace

int Keygen(const KeygenOptions& options) {
  KeepSecretsOutOfCoreDumps();
  const std::vector<std::uint32_t> pcrs = ParsePcrList(options.sealing.pcrs);
  // Every output is checked and prepared before the keys exist, so that nothing is written unless
  // everything can be.
  std::vector<std::string> pem_paths;
  if (options.pem_dir) {
    for (const char* name : {"/key1.pem", "/key2.pem"}) {
      const std::string path = *options.pem_dir + name;
      if (SamePath(options.output, path))
        throw FileError("-o " + options.output + " is the private key file " + path + " of --pem-dir");
      if (!options.force &&
          std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found)
        throw FileError(path + ": exists; keygen replaces private key files only with --force");
      pem_paths.push_back(path);
    }
  }
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile material_output(options.output, OutputKind::kPrivate);
  const std::optional<PassphraseOrigin> passphrase_origin = OriginOf(options.passphrase, passphrase_file.get());
  RefusePassphraseAsOutput(material_output, passphrase_origin);
  RefuseExistingKeyMaterial(options.output, options.force, "keygen");
  material_output.Prepare();
  std::optional<PemFolder> folder;
  if (options.pem_dir) folder.emplace(*options.pem_dir);
  std::vector<std::unique_ptr<OutputFile>> pem_outputs;
  for (const std::string& path : pem_paths) {
    pem_outputs.push_back(std::make_unique<OutputFile>(path, OutputKind::kPrivate));
    RefusePassphraseAsOutput(*pem_outputs.back(), passphrase_origin);
    pem_outputs.back()->Prepare();
  }

  // Asked for once the outputs are known to be writable and before the keys are made. Empty when
  // none is to be set: an empty passphrase is refused when read.
  SecretBytes passphrase;
  if (options.passphrase.Given()) {
    passphrase = ReadPassphrase(options.passphrase, "a passphrase for " + options.output, /*confirm=*/true,
                                passphrase_file.get());
  }

  std::vector<SecretBytes> pems;
  const Orvane::KeyMaterial material =
      Orvane::GenerateKeyMaterial([&](std::int32_t /*key_no*/, std::span<const std::uint8_t> pem) {
        if (options.pem_dir) pems.emplace_back(pem.begin(), pem.end());
      });
  const SecretBytes material_bytes = options.sealing.tpm
                                         ? SerializeSealedKeyMaterial(material, pcrs)
                                         : SerializeKeyMaterial(material, AsText(passphrase));

  // All or nothing: every file is written and flushed beside its path first (a full disk fails
  // here, before anything is replaced); then each is renamed into place, the files it replaces kept
  // until all are, so that a failure puts every old file back.
  std::vector<OutputFile*> outputs;
  outputs.reserve(pem_outputs.size() + 1);
  for (const auto& output : pem_outputs) outputs.push_back(output.get());
  outputs.push_back(&material_output);
  for (std::size_t i = 0; i < pem_outputs.size(); ++i) pem_outputs[i]->Stage(pems.at(i));
  material_output.Stage(material_bytes);
  try {
    for (OutputFile* output : outputs)
      output->Publish(OutputFile::FolderFlush::kByCaller,
                      options.force ? OutputFile::AtPath::kKeep : OutputFile::AtPath::kRefuse);
    FlushFolderOf(options.output);
    if (options.pem_dir) FlushFolderOf(pem_paths.front());
  } catch (...) {
    for (OutputFile* output : outputs) output->Withdraw();
    throw;
  }
  for (OutputFile* output : outputs) output->Discard();
  if (folder) folder->Keep();
  std::printf("wrote key material %s\n", Printable(options.output).c_str());
  for (const std::string& path : pem_paths) std::printf("wrote private key %s\n", Printable(path).c_str());
  if (!options.passphrase.Given() && !options.sealing.tpm) NoteUnprotected("keygen", options.output);
  return 0;
}

}  // namespace OrvaneTool
