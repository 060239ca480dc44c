// SPDX-License-Identifier: Apache-2.0
// A host that signs with the key material built into its library (ORVANE_KEY_MATERIAL_FILE): it never
// loads or installs key material itself. The file is hashed as it is read, so any size takes the same
// memory.
//
//   sign_embedded KEY_NO FILE SIG   writes FILE's signature with key KEY_NO (1 or 2) to SIG
//
// The library writes the key's public part to standard output on every key load; this program writes
// only to standard error. Exit status 0 when the signature is written and verifies, 1 otherwise.

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include <orvane/orvane.hpp>

int main(int argc, char** argv) {
  const std::string_view key_arg = argc == 4 ? argv[1] : "";
  if (key_arg != "1" && key_arg != "2") {
    std::fputs("usage: sign_embedded KEY_NO FILE SIG   (KEY_NO: 1 or 2)\n", stderr);
    return 1;
  }
  const std::int32_t key_no = key_arg == "1" ? 1 : 2;

  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "sign_embedded: cannot open %s\n", argv[2]);
    return 1;
  }
  Orvane::Sha256 hash;
  std::vector<char> piece(1 << 16);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    hash.Update({reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::size_t>(in.gcount())});
  }
  if (in.bad()) {
    std::fprintf(stderr, "sign_embedded: cannot read %s\n", argv[2]);
    return 1;
  }
  const std::array<std::uint8_t, 32> digest = hash.Final();

  Orvane::Signature signature;
  const std::optional<std::vector<std::uint8_t>> signed_bytes = signature.SignDigest(digest, key_no);
  if (!signed_bytes || !signature.VerifyDigest(digest, *signed_bytes, key_no)) {
    std::fprintf(stderr,
                 "sign_embedded: no signature with key %d: was the library built with key material?\n",
                 key_no);
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(signed_bytes->data()),
            static_cast<std::streamsize>(signed_bytes->size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "sign_embedded: cannot write %s\n", argv[3]);
    return 1;
  }
  std::fprintf(stderr, "sign_embedded: %s signed with the built-in key %d into %s; it verifies\n", argv[2],
               key_no, argv[3]);
  return 0;
}
