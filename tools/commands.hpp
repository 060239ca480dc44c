// SPDX-License-Identifier: Apache-2.0
// What the orvane tool's commands share: exit statuses, limits on what they read, loading and writing
// key material, and keeping secrets out of core dumps and the library's output. Each command runs from
// its own file (command_NAME.cpp), with the options of command_options.hpp; command_line.cpp adds
// them, with their help, to the tool's command line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/orvane.hpp>

#include "passphrase.hpp"
#include "printed_names.hpp"
#include "tool_files.hpp"

namespace OrvaneTool {

constexpr int kExitNotValid = 1;
constexpr int kExitError = 2;

// A command line that cannot be used; reported with a pointer to the command's --help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest payload `sign --format jws` reads, and so the largest JWS file `verify --format jws`
// reads (its base64url and the header and signature around it).
constexpr std::size_t kMaxJwsPayloadSize = 16 * 1024 * 1024;
constexpr std::size_t kMaxJwsFileSize = kMaxJwsPayloadSize / 3 * 4 + 4096;

// The largest key material file, of format version 3: its header at the most (magic, version,
// template, three areas of 1024 bytes with their lengths, the PCR count, bank, 24 PCRs with their
// values, the policy digest, the nonce), the body (the fixed fields and two records of 64 KiB) and the
// 16-byte tag; a version-2 file has a 56-byte header.
constexpr std::size_t kMaxKeyMaterialFileSize =
    8 + 4 + 4 + 3 * (4 + 1024) + 4 + 4 + 24 * (4 + 32) + 32 + 12 + 48 + 4 + 4 + 65536 + 4 + 65536 + 16;
// The largest private key file `wrap` reads.
constexpr std::size_t kMaxPrivateKeyFileSize = 64 * 1024;

// Key material read from a file of any format version.
struct LoadedMaterial {
  Orvane::KeyMaterial material;
  bool passphrase_protected;  // format version 2
  bool sealed = false;        // format version 3
};

// What ReadKeyMaterial does with a passphrase file or descriptor given for a version-1 file.
enum class UnusedPassphrase { kRefuse, kIgnore };

// Reads the key material file `file`; only when it is version 2 is its passphrase read from
// `passphrase` (its file `passphrase_file` when already opened by OpenPassphraseFile), or asked for on
// the terminal. A version-1 file with a passphrase file or descriptor is refused unless `unused` is
// kIgnore. Throws FileError, KeyMaterialError naming the file, std::runtime_error for a passphrase
// that the file does not have, or what ReadPassphrase throws.
LoadedMaterial ReadKeyMaterial(InputFile& file, const PassphraseSource& passphrase,
                               InputFile* passphrase_file = nullptr,
                               UnusedPassphrase unused = UnusedPassphrase::kRefuse);

// Installs the key material file `file` for this process. Throws as ReadKeyMaterial does.
void InstallKeyMaterial(InputFile& file, const PassphraseSource& passphrase,
                        InputFile* passphrase_file = nullptr);

// The bytes of the key material file of `material`, in a buffer that is wiped when released: version 2
// under `passphrase`, or version 1 when it is empty.
SecretBytes SerializeKeyMaterial(const Orvane::KeyMaterial& material, std::string_view passphrase = {});

// The bytes of the version-3 key material file of `material`, sealed by the TPM that ORVANE_TPM_TCTI
// names (or tpm2-tss's default) under the sha256 bank's `pcrs`, in a buffer that is wiped when released.
SecretBytes SerializeSealedKeyMaterial(const Orvane::KeyMaterial& material, std::span<const std::uint32_t> pcrs);

// The PCRs of --pcrs LIST: numbers 0 to 23 separated by commas ("7", "0,7,16"), sorted, without
// repeats; empty for an empty LIST. Throws UsageError naming the part that is no PCR.
std::vector<std::uint32_t> ParsePcrList(const std::string& list);

// Throws FileError unless `force` when the key material file `path` that `command` would write
// exists already: replacing it loses its keys.
void RefuseExistingKeyMaterial(const std::string& path, bool force, const std::string& command);

// Says on standard error that the key material file `path` just written by `command` has no
// passphrase, and how to give it one.
void NoteUnprotected(const std::string& command, const std::string& path);

// The SHA-256 digest of everything in `input`, read in pieces so that memory use does not grow with
// its size. Throws FileError.
std::array<std::uint8_t, 32> HashFile(InputFile& input);

// Keeps this process's memory, which is about to hold private keys, out of core dumps and away from
// debuggers of the same user. Throws std::runtime_error when that cannot be done.
void KeepSecretsOutOfCoreDumps();

// While it lives, and unless `dump`, the library's console output goes nowhere: the public-key dump
// that every key load writes to standard output, which the tool's users seldom want and which would
// mix with its own lines there. glibc's `stdout` is an ordinary variable, documented as assignable:
// it points at /dev/null meanwhile, so the library writes as it does for every other host, and
// standard output itself (/dev/stdout, the tool's own lines) is left alone. Throws FileError when
// /dev/null cannot be opened. Not copyable.
class LibraryConsole {
 public:
  explicit LibraryConsole(bool dump);
  ~LibraryConsole();
  // The process's standard output stream, for the tool's own lines while the library's is silenced.
  std::FILE* Output() const { return standard_output_ != nullptr ? standard_output_ : stdout; }
  LibraryConsole(const LibraryConsole&) = delete;
  LibraryConsole& operator=(const LibraryConsole&) = delete;

 private:
  std::FILE* standard_output_ = nullptr;  // while silenced
  std::FILE* null_ = nullptr;
};

// Runs a Sign or Verify call `f`, naming the key and the material when the key cannot be loaded.
template <typename F>
auto WithLoadedKey(const std::string& material, std::int32_t key_no, F&& f) {
  const auto loading_failed = [&](const std::exception& error) {
    return std::runtime_error(material + ": key " + std::to_string(key_no) +
                              " cannot be loaded: " + error.what());
  };
  try {
    return f();
  } catch (const std::invalid_argument& error) {
    throw loading_failed(error);
  } catch (const Orvane::CryptographicException& error) {
    throw loading_failed(error);
  }
}

}  // namespace OrvaneTool
