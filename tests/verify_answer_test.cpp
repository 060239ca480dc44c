// SPDX-License-Identifier: Apache-2.0
// OpenSSL's EVP_PKEY_verify answers 1 for a valid signature, 0 for one that is not, and a negative
// number for an error (-1, or -2 for an operation the key does not support): only 1 is valid. OpenSSL's
// own RSA verification never answers below 0 for a signature, so to see the answer read right, this file
// stands in for EVP_PKEY_verify in the test binary: while a test sets an answer, every verification
// gives that answer; otherwise it asks OpenSSL.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>

#include <openssl/evp.h>

#include "test_support.hpp"

namespace {

std::optional<int> forced_answer;

}  // namespace

extern "C" int EVP_PKEY_verify(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen,
                               const unsigned char* tbs, size_t tbslen) {
  if (forced_answer) return *forced_answer;
  using Verify = int (*)(EVP_PKEY_CTX*, const unsigned char*, size_t, const unsigned char*, size_t);
  static const auto real = reinterpret_cast<Verify>(dlsym(RTLD_NEXT, "EVP_PKEY_verify"));
  return real(ctx, sig, siglen, tbs, tbslen);
}

namespace Orvane::testing {
namespace {

// A signature of the right length that does not verify: only a forced 1 can make it valid, which
// shows that the stand-in is the function the library calls.
TEST(VerifyAnswerTest, OnlyOneIsValid) {
  InstallMaterial(WrapKeyMaterial(TestKey1(), TestKey2()));
  const std::vector<std::uint8_t> not_a_signature(256, 0x5A);
  const struct {
    int answer;
    bool valid;
  } rows[] = {{1, true}, {0, false}, {-1, false}, {-2, false}};
  for (const auto& row : rows) {
    forced_answer = row.answer;
    bool verified = !row.valid;
    CapturedStdout([&] { verified = Signature().Verify(Bytes("message"), not_a_signature, 1); });
    forced_answer.reset();
    EXPECT_EQ(verified, row.valid) << "EVP_PKEY_verify answered " << row.answer;
  }
  SetKeyMaterial(nullptr);
}

}  // namespace
}  // namespace Orvane::testing
