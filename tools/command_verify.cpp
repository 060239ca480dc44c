// SPDX-License-Identifier: Apache-2.0
// orvane verify: whether signature files are signatures of files by one key of a key material file.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "command_options.hpp"
#include "commands.hpp"
#include "file_lists.hpp"
#include "printed_names.hpp"
#include "progress.hpp"
#include "public_key_options.hpp"
#include "workers.hpp"

namespace OrvaneTool {
namespace {

// A signature is 256 bytes; one more tells a longer file from one of the right size without reading
// the rest of it.
constexpr std::size_t kSignatureReadLimit = 257;

// A JWS file holds one token, optionally ended by a newline.
std::string_view TokenOf(const std::vector<std::uint8_t>& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// verify --format jws: with key material, the key is the one the token's kid names (key N, kid
// optional, when -k is given); with --pubkey or --jwk that key, kid optional; with --jwks the key of the
// set that the kid names.
int VerifyJws(const VerifyOptions& options, const std::vector<std::string>& operands) {
  if (options.sig_dir) throw UsageError("--sig-dir needs raw signatures, not --format jws");
  if (operands.size() != 1) throw UsageError("--format jws takes one operand, the JWS file");
  const std::string& path = operands.front();
  std::optional<InputFile> material;
  std::optional<PublicKeys> public_keys;
  if (options.public_keys.Given()) {
    public_keys = ReadPublicKeys(options.public_keys);
  } else {
    KeepSecretsOutOfCoreDumps();
    material.emplace(options.material);
  }
  InputFile jws_file(path);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  std::optional<OutputFile> payload_output;
  if (options.payload_output) {
    payload_output.emplace(*options.payload_output, OutputKind::kPublicNotStdout);
    if (material) payload_output->RefuseSameFileAs(*material, "-m");
    payload_output->RefuseSameFileAs(jws_file, "JWSFILE");
    if (material) RefusePassphraseAsOutput(*payload_output, OriginOf(options.passphrase, passphrase_file.get()));
    payload_output->Prepare();
  }
  if (material) InstallKeyMaterial(*material, options.passphrase, passphrase_file.get());
  const std::vector<std::uint8_t> bytes = ReadAll(jws_file, kMaxJwsFileSize, "a JWS file");

  const std::string_view token = TokenOf(bytes);
  const Orvane::JwsResult verified = [&] {
    if (public_keys)
      return public_keys->set ? Orvane::VerifyJws(token, *public_keys->set)
                              : Orvane::VerifyJws(token, *public_keys->key);
    // A key of the material that cannot be loaded is named by the library; the file is named here.
    try {
      return options.key_no != 0 ? Orvane::VerifyJws(token, options.key_no) : Orvane::VerifyJws(token);
    } catch (const std::exception& error) {
      throw std::runtime_error(options.material + ": " + error.what());
    }
  }();
  if (!verified) {
    const std::string by = public_keys           ? VerifiedBy(*public_keys, "named by its kid")
                           : options.key_no != 0 ? "key " + std::to_string(options.key_no)
                                                 : "key 1 or key 2";
    std::string reason = Orvane::JwsStatusName(verified.GetStatus());
    if (public_keys && public_keys->set && verified.GetStatus() == Orvane::JwsStatus::kUnusableKey) {
      if (const std::string* why = public_keys->set->WhyUnusableFor(token)) reason += ": " + *why;
    }
    static_cast<void>(std::fprintf(stderr, "orvane verify: not valid: %s is not an RS256 JWS by %s: %s\n",
                                   Printable(path).c_str(), by.c_str(), reason.c_str()));
    return kExitNotValid;
  }
  if (payload_output) payload_output->Commit(verified->payload);
  std::string by;
  if (public_keys) {
    by = VerifiedBy(*public_keys, verified->kid);
  } else {
    by = "key " + std::to_string(verified->key_no);
    // Both slots may hold the same key; its kid then names both.
    if (options.key_no == 0 && verified->key_no == 1 && Orvane::VerifyJws(token, 2))
      by = "key 1 and key 2 (the same key)";
  }
  std::printf("valid: %s is a JWS by %s\n", Printable(path).c_str(), by.c_str());
  return 0;
}

// The files to check and their signature files: FILE SIG pairs, or each FILE with DIR/NAME.sig.
struct Checks {
  std::vector<std::string> files;
  std::vector<std::string> signatures;
  bool in_folder = false;  // --sig-dir: a missing signature file is not valid, not an error
};

Checks ChecksOf(const VerifyOptions& options, const std::vector<std::string>& operands) {
  Checks checks;
  if (options.sig_dir) {
    if (!IsDirectory(*options.sig_dir)) throw UsageError("--sig-dir " + *options.sig_dir + ": not a folder");
    checks.in_folder = true;
    checks.files = operands;
    checks.signatures.reserve(operands.size());
    for (const std::string& file : operands) {
      const std::string name = std::filesystem::path(file).filename().string();
      if (file == "-" || name.empty() || name == "." || name == "..")
        throw UsageError("FILE " + file + " has no file name for " + *options.sig_dir + "/NAME.sig");
      checks.signatures.push_back((std::filesystem::path(*options.sig_dir) / (name + ".sig")).string());
    }
    return checks;
  }
  if (operands.size() % 2 != 0) {
    if (!options.lists.lists.empty())
      throw UsageError("expected FILE SIG pairs; the operands and --files-from give " +
                       std::to_string(operands.size()) + " paths, an odd number");
    throw UsageError("expected FILE SIG pairs; " + operands.back() + " has no SIG");
  }
  if (std::count(operands.begin(), operands.end(), "-") > 1)
    throw UsageError("standard input (-) can be only one FILE or SIG");
  for (std::size_t i = 0; i < operands.size(); i += 2) {
    checks.files.push_back(operands[i]);
    checks.signatures.push_back(operands[i + 1]);
  }
  return checks;
}

// What a group of checks writes: "valid:" lines for standard output, the others for standard error.
struct Verdicts {
  std::string valid;
  std::string not_valid;
};

}  // namespace

int Verify(const VerifyOptions& options) {
  RefuseStandardInputTwice(options.passphrase, options.operands, options.lists);
  const std::vector<std::string> operands = OperandsAndListedPaths(options.operands, options.lists);
  if (operands.empty()) throw UsageError("FILE is required, or --files-from LIST");
  if (options.material.empty() == !options.public_keys.Given())
    throw UsageError("give the keys with one of -m, --pubkey, --jwk and --jwks");
  if (options.public_keys.Given() && options.key_no != 0)
    throw UsageError("-k names a key of -m, not of a public key");
  if (options.format == "jws") return VerifyJws(options, operands);
  if (options.payload_output) throw UsageError("-o needs --format jws");
  if (options.key_no == 0 && !options.public_keys.Given()) throw UsageError("-k is required");
  const Checks checks = ChecksOf(options, operands);
  // A raw signature names no key: a JWK Set serves only when it holds one.
  std::optional<Orvane::PublicKey> public_key;
  std::string by_key = " by key " + std::to_string(options.key_no) + "\n";
  if (options.public_keys.Given()) {
    const PublicKeys keys = ReadPublicKeys(options.public_keys);
    if (keys.set && keys.set->Keys().size() != 1)
      throw UsageError("--jwks " + keys.file + " holds " + std::to_string(keys.set->Keys().size()) +
                       " keys; a raw signature does not say which: use --pubkey or --jwk");
    public_key = keys.set ? keys.set->Keys().front() : *keys.key;
    by_key = " by " + VerifiedBy(keys, public_key->Kid()) + "\n";
  } else {
    KeepSecretsOutOfCoreDumps();
    InputFile material(options.material);
    InstallKeyMaterial(material, options.passphrase);
  }
  const unsigned workers = WorkerCount(options.jobs);
  Progress progress(options.progress, "orvane verify");
  bool all_valid = true;
  // The library's dump of each key load goes nowhere without --dump; the verdicts go to standard output.
  const LibraryConsole console(options.dump);
  InOrder<Verdicts> report([&](Verdicts& verdicts) {
    progress.Print(stderr, verdicts.not_valid);
    progress.Print(console.Output(), verdicts.valid);
    all_valid = all_valid && verdicts.not_valid.empty();
  });

  // Each group: its files hashed as they stream and their signature files read to one byte past a
  // signature's size, one file at a time; then one key load of its worker checks the whole group.
  const std::size_t count = checks.files.size();
  const std::size_t group = GroupSize(count, workers, Orvane::Signature::kMaxBatchPerLoad);
  progress.Start("checked", count);
  ForEachIndex((count + group - 1) / group, workers, [&](std::size_t g) {
    const std::size_t begin = g * group;
    const std::size_t end = std::min(count, begin + group);
    std::vector<std::array<std::uint8_t, 32>> digests(end - begin);
    std::vector<std::vector<std::uint8_t>> signatures(end - begin);
    std::vector<bool> missing(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      struct stat info {};
      if (checks.in_folder && stat(checks.signatures[i].c_str(), &info) != 0 && errno == ENOENT) {
        missing[i - begin] = true;
      } else {
        InputFile signature_file(checks.signatures[i]);
        signatures[i - begin] = ReadPrefix(signature_file, kSignatureReadLimit);
      }
      InputFile input(checks.files[i]);
      digests[i - begin] = HashFile(input);
      progress.Advance(1);
    }
    std::vector<Orvane::SignedDigest> items;
    items.reserve(end - begin);
    for (std::size_t i = 0; i < end - begin; ++i) items.push_back({digests[i], signatures[i]});
    Orvane::Signature signature;
    const std::vector<bool> valid = public_key ? public_key->VerifyDigestBatch(items)
                                               : WithLoadedKey(options.material, options.key_no, [&] {
                                                   return signature.VerifyDigestBatch(items, options.key_no);
                                                 });

    Verdicts verdicts;
    for (std::size_t i = begin; i < end; ++i) {
      const std::string& file = checks.files[i];
      const std::string& signature_file = checks.signatures[i];
      // Appended piece by piece: a line of temporaries for each of 50,000 files adds up.
      if (missing[i - begin]) {
        verdicts.not_valid.append("orvane verify: not valid: ").append(Printable(file)).append(" has no signature ");
        verdicts.not_valid.append(Printable(signature_file)).append("\n");
      } else if (i - begin < valid.size() && valid[i - begin]) {
        verdicts.valid.append("valid: ").append(Printable(signature_file)).append(" is a signature of ");
        verdicts.valid.append(Printable(file)).append(by_key);
      } else {
        verdicts.not_valid.append("orvane verify: not valid: ").append(Printable(signature_file));
        verdicts.not_valid.append(" is not a signature of ").append(Printable(file)).append(by_key);
      }
    }
    report.Put(g, std::move(verdicts));
  });
  return all_valid ? 0 : kExitNotValid;
}

}  // namespace OrvaneTool
