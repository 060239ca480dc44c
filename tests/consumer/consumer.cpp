// SPDX-License-Identifier: Apache-2.0
// A host program that uses an installed Orvane through its C++ API: loads a key material file, signs
// and verifies with both keys, and catches each exception type the library throws. Exit status 0 when
// everything checks out.

#include <cstdio>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <orvane/orvane.hpp>

namespace {

// Runs `call`, which must throw `Expected`, and checks that the host catches it as that type, with
// the host's own type_info: one type_info per type on both sides of a shared library, which is what
// runtimes that compare type_info by address, and dynamic_cast across the boundary, rely on.
template <typename Expected, typename Call>
bool CatchesAsItsOwnType(const char* name, Call call) {
  bool ok = false;
  try {
    call();
    std::fprintf(stderr, "consumer (C++): %s: nothing thrown\n", name);
  } catch (const Expected& error) {
    const std::exception& base = error;
    ok = &typeid(error) == &typeid(Expected) && dynamic_cast<const Expected*>(&base) == &error;
    std::fprintf(stderr, "consumer (C++): %s %s\n", name,
                 ok ? "caught as its own type" : "caught, but its type_info is not the host's");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "consumer (C++): %s: caught only as std::exception: %s\n", name, error.what());
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orvane_consumer MATERIAL\n", stderr);
    return 2;
  }
  std::shared_ptr<const Orvane::KeyMaterial> material;
  try {
    material = std::make_shared<const Orvane::KeyMaterial>(Orvane::KeyMaterial::Load(argv[1]));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "consumer: %s\n", error.what());
    return 1;
  }
  Orvane::SetKeyMaterial(material);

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

  const std::vector<std::uint8_t> not_a_key = {'n', 'o', 't', ' ', 'a', ' ', 'k', 'e', 'y'};
  ok = CatchesAsItsOwnType<Orvane::ArgumentException>("ArgumentException",
                                                      [&] { Orvane::ExportPublicKeyPem(*material, 3); }) &&
       ok;
  ok = CatchesAsItsOwnType<Orvane::CryptographicException>(
           "CryptographicException", [&] { Orvane::WrapKeyMaterial(not_a_key, not_a_key); }) &&
       ok;
  ok = CatchesAsItsOwnType<Orvane::KeyMaterialError>("KeyMaterialError",
                                                     [&] { Orvane::KeyMaterial::Parse(not_a_key); }) &&
       ok;
  return ok ? 0 : 1;
}
