// SPDX-License-Identifier: Apache-2.0
// `orvane jwt verify` against JWK Sets it cannot use and expectations that name nobody: a token by an
// RSA-4096 key in a set is told what --pubkey tells such a key, a set that keeps no key is an error,
// and --aud "" is a usage error.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jose/base64url.hpp"
#include "jose_test_support.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

struct ToolRun {
  int exit_code;
  std::string err;
};

class ToolJwtRefusalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-jwt-refusal-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const auto key4096 = TestData("test_only_rsa4096_key.pem");
    Write("k4096.pem", OpenSslPublicKey(key4096, true));
    Write("big.json", R"({"keys":[)" + OpenSslJwk(TestKey1(), R"(,"kid":"good")") + "," +
                          OpenSslJwk(key4096, R"(,"kid":"big")") + "]}");
    Write("empty.json", R"({"keys":[]})");
    Write("leaked.json", R"({"keys":[)" + OpenSslJwk(TestKey1(), R"(,"d":"AQAB")") + "]}");
    // A token another library made with the RSA-4096 key: its signature is 512 bytes.
    const std::string input = Base64Url::Encode(Bytes(R"({"alg":"RS256","kid":"big"})")) + "." +
                              Base64Url::Encode(Bytes(R"({"aud":"api"})"));
    Write("t4096.jwt", input + "." + Base64Url::Encode(OpenSslSign(key4096, Bytes(input))) + "\n");
    ASSERT_EQ(Run("wrap --key1 '" ORVANE_TEST_DATA_DIR "/test_only_rsa2048_key1.pem' --key2 '" ORVANE_TEST_DATA_DIR
                  "/test_only_rsa2048_key2.pem' -o m.okm && echo '{\"aud\":\"api\"}' >c.json && "
                  "orvane jwt sign -m m.okm -k 1 -o t.jwt c.json")
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // Runs "orvane ARGUMENTS" (and whatever follows in the line) in the test folder; the tool runs under
  // $ORVANE_TOOL_WRAPPER when that is set (valgrind, in the memcheck run).
  static ToolRun Run(const std::string& arguments) {
    const std::string line = "cd '" + dir_.string() + "' && tool='" ORVANE_TOOL
                             "' && orvane() { $ORVANE_TOOL_WRAPPER \"$tool\" \"$@\"; }; { orvane " +
                             arguments + "; } >stdout.txt 2>stderr.txt";
    const int status = std::system(line.c_str());
    const auto err = ReadFile((dir_ / "stderr.txt").string());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end())};
  }

  static inline std::filesystem::path dir_;
};

TEST_F(ToolJwtRefusalTest, UnusableSetsAndEmptyAudiencesAreSaidSo) {
  const std::string size_refusal = "an RSA key of 4096 bits; only RSA-2048 keys are supported";
  struct Case {
    const char* name;
    std::string arguments;
    int exit_code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"the key alone", "jwt verify --pubkey k4096.pem --aud api t4096.jwt", 2,
       "orvane jwt verify: k4096.pem: pem: " + size_refusal + "\n"},
      {"the key in a set", "jwt verify --jwks big.json --aud api t4096.jwt", 1,
       "orvane jwt verify: not valid: t4096.jwt: signature: unusable key: entry 1: modulus: " + size_refusal +
           "\n"},
      {"the key in a set, as a JWS", "verify --jwks big.json --format jws t4096.jwt", 1,
       "orvane verify: not valid: t4096.jwt is not an RS256 JWS by key named by its kid of big.json: unusable key: "
       "entry 1: modulus: " + size_refusal + "\n"},
      {"the set's usable key", "jwt verify --jwks big.json --aud api t.jwt", 1,
       "orvane jwt verify: not valid: t.jwt: signature: unknown kid\n"},
      {"an empty set", "jwt verify --jwks empty.json --aud api t.jwt", 2,
       "orvane jwt verify: empty.json: jwks: has no keys\n"},
      {"a set of a leaked key", "jwt verify --jwks leaked.json --aud api t.jwt", 2,
       "orvane jwt verify: leaked.json: jwks: has no RSA-2048 RS256 key (entry 0: holds the private member \"d\": "
       "a published key must hold its public part only)\n"},
      {"an empty audience", "jwt verify -m m.okm --aud '' t.jwt", 2,
       "orvane jwt verify: --aud must not be empty: an audience names its recipient (see 'orvane jwt verify "
       "--help')\n"},
      {"the audience", "jwt verify -m m.okm --aud api t.jwt", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Run(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace Orvane::testing
