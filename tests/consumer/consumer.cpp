// SPDX-License-Identifier: Apache-2.0
// A host program that uses an installed Orvane through its C++ API: loads a key material file, then
// signs and verifies with both keys. Exit status 0 when everything checks out.

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <orvane/orvane.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orvane_consumer MATERIAL\n", stderr);
    return 2;
  }
  try {
    Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(Orvane::KeyMaterial::Load(argv[1])));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "consumer: %s\n", error.what());
    return 1;
  }

  constexpr std::string_view kMessage = "signed by a host program";
  const std::vector<std::uint8_t> data(kMessage.begin(), kMessage.end());
  std::vector<std::uint8_t> tampered = data;
  tampered.back() ^= 1;

  Orvane::Signature signature;
  bool ok = true;
  for (const std::int32_t key_no : {1, 2}) {
    const auto signed_bytes = signature.Sign(data, key_no);
    const bool checks = signed_bytes && signed_bytes->size() == 256 &&
                        signature.Verify(data, *signed_bytes, key_no) &&
                        !signature.Verify(tampered, *signed_bytes, key_no) &&
                        !signature.Verify(data, *signed_bytes, 3 - key_no);
    std::fprintf(stderr, "consumer (C++): key %d %s\n", key_no, checks ? "signs and verifies" : "FAILED");
    ok = ok && checks;
  }
  return ok ? 0 : 1;
}
