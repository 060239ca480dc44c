// SPDX-License-Identifier: Apache-2.0
// orvane info: the library's build stamp, operating-system text and identity, or what a key material
// file's header says.
#include <cstdio>
#include <optional>
#include <string>

#include <orvane/orvane.hpp>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {

namespace {

// Needs no passphrase: the file's bytes go to ReadFormat alone, and nothing in this function
// decrypts a key or installs one.
int DescribeMaterial(const std::string& path) {
  InputFile input(path);
  const SecretBytes bytes = ReadSecret(input, kMaxKeyMaterialFileSize, "a key material file");
  Orvane::KeyMaterialFormat format;
  try {
    format = Orvane::KeyMaterial::ReadFormat(bytes);
  } catch (const Orvane::KeyMaterialError& error) {
    // Rethrown as the same type with its cause kept, so a handler that sorts errors by type or
    // cause still works; only the text gains the file's name.
    throw Orvane::KeyMaterialError(input.Name() + ": " + error.what(), error.GetCause());
  }
  // Every version other than 1 and 2 gets the last text, so a further format version needs a case
  // of its own here.
  const char* what = format.version == 1   ? "wrapped keys without a passphrase"
                     : format.version == 2 ? "encrypted under a passphrase"
                                           : "sealed by a TPM";
  std::printf("file:    %s\n", input.Name().c_str());
  std::printf("format:  version %u, %s\n", format.version, what);
  if (format.version == 3) {
    std::string pcrs;
    // The prefix goes in once, while the string is still empty: registers 0 and 7 give
    // "sha256:0,7".
    for (const std::uint32_t pcr : format.pcrs) pcrs += (pcrs.empty() ? "sha256:" : ",") + std::to_string(pcr);
    std::printf("pcrs:    %s\n", pcrs.empty() ? "none" : pcrs.c_str());
  }
  return 0;
}

}  // namespace

int Info(const InfoOptions& options) {
  // With a material file given, only that file is described and the library's own details are not
  // printed.
  if (options.material) return DescribeMaterial(*options.material);
  Orvane::Signature signature;
  const Orvane::LibraryInfo library = signature.GetAssemblyInfo();
  const std::optional<std::string> system = signature.GetWindowsVersionString();
  std::printf("build:   %s\n", signature.GetBuildTimeStampString().c_str());
  std::printf("system:  %s\n", system ? system->c_str() : "(unknown)");
  std::printf("library: %s %s, %s\n", library.name.c_str(), library.version_text.c_str(),
              library.copyright.c_str());
  return 0;
}

}  // namespace OrvaneTool
