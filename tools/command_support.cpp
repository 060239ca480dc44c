// SPDX-License-Identifier: Apache-2.0
// What the commands share: loading and writing key material, and keeping secrets out of core dumps
// and the library's output.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>

#include "commands.hpp"
#include "platform/secret_bytes.hpp"

namespace OrvaneTool {
void RefuseExistingKeyMaterial(const std::string& path, bool force, const std::string& command) {
  if (force || std::filesystem::symlink_status(path).type() == std::filesystem::file_type::not_found) return;
  throw FileError(path + ": exists; " + command +
                  " replaces key material only with --force (the keys it holds would be lost)");
}

void NoteUnprotected(const std::string& command, const std::string& path) {
  // What was written is reported first, so that a standard output that cannot be written is the
  // command's one error line.
  FlushStandardOutput();
  static_cast<void>(
      std::fprintf(stderr,
                   "orvane %s: note: %s has no passphrase; anyone who can read it can sign with "
                   "it (protect it with 'orvane passwd -m %s')\n",
                   command.c_str(), Printable(path).c_str(), Printable(path).c_str()));
}

LoadedMaterial ReadKeyMaterial(InputFile& file, const PassphraseSource& passphrase,
                               InputFile* passphrase_file, UnusedPassphrase unused) {
  const SecretBytes bytes = ReadSecret(file, kMaxKeyMaterialFileSize, "a key material file");
  const auto named = [&](const Orvane::KeyMaterialError& error) {
    return Orvane::KeyMaterialError(file.Name() + ": " + error.what(), error.GetCause());
  };
  try {
    const bool sealed = Orvane::KeyMaterial::ReadFormat(bytes).version == 3;
    LoadedMaterial loaded{Orvane::KeyMaterial::Parse(bytes), false, sealed};
    // A passphrase given for a file that has none would let the user believe the file is protected.
    if (unused == UnusedPassphrase::kRefuse && (passphrase.file || passphrase.fd)) {
      const std::string option = passphrase.file ? "--passphrase-file" : "--passphrase-fd";
      if (sealed) {
        throw std::runtime_error(file.Name() + ": is sealed by a TPM (format version 3) and has no passphrase, "
                                 "yet " + option + " gives one; leave out " + option);
      }
      throw std::runtime_error(file.Name() + ": has no passphrase (format version 1), yet " + option +
                               " gives one; anyone who can read the file can sign with it. Protect it with "
                               "'orvane passwd -m " +
                               file.Name() + "', or leave out " + option);
    }
    return loaded;
  } catch (const Orvane::KeyMaterialError& error) {
    if (error.GetCause() != Orvane::KeyMaterialError::Cause::kNeedsPassphrase) throw named(error);
  }
  // Version 2: only now is the passphrase read, or asked for.
  const SecretBytes secret =
      ReadPassphrase(passphrase, "the passphrase of " + file.Name(), /*confirm=*/false, passphrase_file);
  try {
    return {Orvane::KeyMaterial::Parse(bytes, AsText(secret)), true};
  } catch (const Orvane::KeyMaterialError& error) {
    throw named(error);
  }
}

void InstallKeyMaterial(InputFile& file, const PassphraseSource& passphrase, InputFile* passphrase_file) {
  Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(
      ReadKeyMaterial(file, passphrase, passphrase_file).material));
}

SecretBytes SerializeKeyMaterial(const Orvane::KeyMaterial& material, std::string_view passphrase) {
  std::vector<std::uint8_t> bytes =
      passphrase.empty() ? material.Serialize() : material.Serialize(passphrase);
  SecretBytes wiped(bytes.begin(), bytes.end());
  Orvane::Wipe(bytes.data(), bytes.size());
  return wiped;
}

SecretBytes SerializeSealedKeyMaterial(const Orvane::KeyMaterial& material, std::span<const std::uint32_t> pcrs) {
  // Sealed bytes hold the keys only under the TPM's key, but they are wiped all the same.
  std::vector<std::uint8_t> bytes = material.Serialize(Orvane::TpmOptions{}, pcrs);
  SecretBytes wiped(bytes.begin(), bytes.end());
  Orvane::Wipe(bytes.data(), bytes.size());
  return wiped;
}

std::vector<std::uint32_t> ParsePcrList(const std::string& list) {
  std::vector<std::uint32_t> pcrs;
  std::size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string part = list.substr(start, comma - start);
    const bool digits = !part.empty() && part.size() <= 2 &&
                        std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoul(part) > 23) {
      std::string message = "--pcrs " + list;
      message.append(": '").append(part).append("' is no PCR (0 to 23, separated by commas)");
      throw UsageError(message);
    }
    pcrs.push_back(static_cast<std::uint32_t>(std::stoul(part)));
    start = comma + 1;
  }
  std::sort(pcrs.begin(), pcrs.end());
  pcrs.erase(std::unique(pcrs.begin(), pcrs.end()), pcrs.end());
  return pcrs;
}

std::array<std::uint8_t, 32> HashFile(InputFile& input) {
  Orvane::Sha256 hash;
  // Pieces small enough to stay in the core's own cache between the read and the hash
  // (bench/tool_batch.sh measures a 1 GiB file against openssl dgst).
  std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
  while (const std::size_t n = input.Read(buffer)) hash.Update(std::span(buffer).first(n));
  return hash.Final();
}

LibraryConsole::LibraryConsole(bool dump) {
  if (dump) return;
  if (std::fflush(stdout) != 0)
    throw FileError("cannot write standard output: " + std::generic_category().message(errno));
  null_ = std::fopen("/dev/null", "we");
  if (null_ == nullptr) throw FileError("cannot open /dev/null: " + std::generic_category().message(errno));
  standard_output_ = stdout;
  stdout = null_;
}

LibraryConsole::~LibraryConsole() {
  if (null_ == nullptr) return;
  stdout = standard_output_;
  static_cast<void>(std::fclose(null_));
}

void KeepSecretsOutOfCoreDumps() {
  const struct rlimit no_core {};
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0)
    throw std::runtime_error("cannot keep private keys out of core dumps: " +
                             std::generic_category().message(errno));
}

}  // namespace OrvaneTool
