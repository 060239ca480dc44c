// SPDX-License-Identifier: Apache-2.0
// A host that never installs key material itself: the library's embedded material must be there.
//
//   host lazy DATA SIG   signs DATA with key 1 from several threads at once, writes the signature to
//                        SIG, then checks that SetKeyMaterial(nullptr) removes the embedded material
//   host early           checks that a SetKeyMaterial call made before any signing is not overwritten

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <orvane/orvane.hpp>

namespace {

int Fail(const char* why) {
  std::fprintf(stderr, "host: %s\n", why);
  return 1;
}

int Lazy(const char* data_path, const char* signature_path) {
  std::ifstream in(data_path, std::ios::binary);
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());

  // The first calls race to install the embedded material; every one must see it.
  std::vector<std::optional<std::vector<std::uint8_t>>> signatures(4);
  std::vector<std::thread> threads;
  for (auto& signature : signatures) {
    threads.emplace_back([&data, &signature] { signature = Orvane::Signature().Sign(data, 1); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& signature : signatures) {
    if (!signature || signature != signatures[0]) return Fail("signing with the embedded key 1 failed");
  }
  if (!Orvane::Signature().Verify(data, *signatures[0], 1))
    return Fail("verifying with embedded key 1 failed");
  std::ofstream(signature_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(signatures[0]->data()),
             static_cast<std::streamsize>(signatures[0]->size()));

  Orvane::SetKeyMaterial(nullptr);
  if (Orvane::Signature().Sign(data, 1))
    return Fail("SetKeyMaterial(nullptr) did not replace the embedded material");
  return 0;
}

int Early() {
  Orvane::SetKeyMaterial(nullptr);
  const std::vector<std::uint8_t> data = {'x'};
  if (Orvane::Signature().Sign(data, 1))
    return Fail("the embedded material overwrote an earlier SetKeyMaterial");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lazy" && argc == 4) return Lazy(argv[2], argv[3]);
  if (mode == "early" && argc == 2) return Early();
  return Fail("usage: host lazy DATA SIG | host early");
}
