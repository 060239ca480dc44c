// SPDX-License-Identifier: Apache-2.0
// Build step for ORVANE_KEY_MATERIAL_FILE: checks a key material file with the library's own parser
// and writes a C++ source that holds its bytes.
//
//   orvane_embed_key_material MATERIAL OUTPUT.cpp
//
// Only version-1 files are embedded: a library cannot ask for a passphrase when it starts, and a
// passphrase built in beside the file it opens would protect nothing.
//
// Exit status 0 when OUTPUT.cpp was written; 1, with the parser's message on standard error, when the
// file cannot be read, does not parse or is a version-2 file; 2 for a wrong command line.

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include <orvane/errors.hpp>
#include <orvane/key_material.hpp>

#include "platform/file.hpp"

namespace {

std::string SourceFor(const std::vector<std::uint8_t>& bytes) {
  std::string source =
      "// Generated at build time from the key material file named by ORVANE_KEY_MATERIAL_FILE.\n\n"
      "#include \"signing/embedded_key_material.hpp\"\n\n"
      "namespace Orvane {\n\n"
      "namespace {\n\n"
      "constexpr std::uint8_t kEmbedded[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) source += "\n   ";
    source += ' ';
    source += std::to_string(bytes[i]);
    source += ',';
  }
  source +=
      "\n};\n\n"
      "}  // namespace\n\n"
      "std::span<const std::uint8_t> EmbeddedKeyMaterial() { return kEmbedded; }\n\n"
      "}  // namespace Orvane\n";
  return source;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: orvane_embed_key_material MATERIAL OUTPUT.cpp\n", stderr);
    return 2;
  }
  try {
    const Orvane::KeyMaterial material = Orvane::KeyMaterial::Load(argv[1]);
    const std::string source = SourceFor(material.Serialize());
    Orvane::File::WriteAllBytes(argv[2],
                                {reinterpret_cast<const std::uint8_t*>(source.data()), source.size()},
                                /*mode=*/0600);
  } catch (const Orvane::KeyMaterialError& error) {
    if (error.GetCause() == Orvane::KeyMaterialError::Cause::kNeedsPassphrase) {
      std::fprintf(stderr,
                   "ORVANE_KEY_MATERIAL_FILE: %s\n"
                   "  Only version-1 files can be built in: the library could not ask for the passphrase\n"
                   "  when it starts, and a passphrase built in beside the file would protect nothing.\n"
                   "  Write a version-1 copy with 'orvane passwd -m MATERIAL --remove' (on a copy of the\n"
                   "  file) and embed that; keep it, and the library built from it, as a private key.\n",
                   error.what());
    } else {
      std::fprintf(stderr, "ORVANE_KEY_MATERIAL_FILE: %s\n", error.what());
    }
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ORVANE_KEY_MATERIAL_FILE: %s\n", error.what());
    return 1;
  }
  return 0;
}
