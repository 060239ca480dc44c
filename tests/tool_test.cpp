// SPDX-License-Identifier: Apache-2.0
// The orvane tool, run as a separate program: its outputs, exit codes and error messages.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "jose/base64url.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

std::string Slurp(const std::filesystem::path& path) {
  const auto bytes = ReadFile(path.string());
  return {bytes.begin(), bytes.end()};
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

class ToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-tool-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    WriteText(dir_ / "file.txt", "the file to sign\n");
    ASSERT_EQ(Run("wrap --key1 " + Data("test_only_rsa2048_key1.pem") + " --key2 " +
                  Data("test_only_rsa2048_key2.pem") + " -o material.okm")
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::string Data(const std::string& name) { return std::string(ORVANE_TEST_DATA_DIR) + "/" + name; }

  // Runs a shell command line in the test directory; "orvane" is the tool under test.
  static RunResult RunShell(const std::string& command) {
    const std::string line = "cd '" + dir_.string() + "' && orvane() { '" ORVANE_TOOL "' \"$@\"; }; " +
                             command + " >stdout.txt 2>stderr.txt";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "stdout.txt"),
            Slurp(dir_ / "stderr.txt")};
  }
  static RunResult Run(const std::string& arguments) { return RunShell("orvane " + arguments); }

  static inline std::filesystem::path dir_;
};

TEST_F(ToolTest, SignaturesAreTheKeysOwnAndVerifyWithOpenSsl) {
  const auto file = ReadFile((dir_ / "file.txt").string());
  for (const int key_no : {1, 2}) {
    const std::string k = std::to_string(key_no);
    const auto pem = TestData("test_only_rsa2048_key" + k + ".pem");
    const RunResult sign = Run("sign -m material.okm -k " + k + " -o sig" + k + " file.txt");
    ASSERT_EQ(sign.exit_code, 0) << sign.err;
    EXPECT_TRUE(sign.out.starts_with("Modulus:\n")) << "the library's dump is on standard output";
    EXPECT_EQ(ReadFile((dir_ / ("sig" + k)).string()), OpenSslSign(pem, file));

    ASSERT_EQ(
        RunShell("orvane sign -m material.okm -k " + k + " -o stdin-sig" + k + " - <file.txt").exit_code, 0);
    EXPECT_EQ(ReadFile((dir_ / ("stdin-sig" + k)).string()), OpenSslSign(pem, file));

    ASSERT_EQ(Run("pubkey -m material.okm -k " + k + " -o pub" + k + ".pem").exit_code, 0);
    const RunResult openssl =
        RunShell("openssl dgst -sha256 -verify pub" + k + ".pem -signature sig" + k + " file.txt");
    EXPECT_EQ(openssl.exit_code, 0) << openssl.out << openssl.err;

    const RunResult verify = Run("verify -m material.okm -k " + k + " file.txt sig" + k);
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(verify.err, "");
  }
}

TEST_F(ToolTest, PubkeyWithoutOutputPrintsOnlyThePem) {
  const RunResult pubkey = Run("pubkey -m material.okm -k 2");
  ASSERT_EQ(pubkey.exit_code, 0) << pubkey.err;
  const RunResult openssl = RunShell("openssl pkey -pubout -in '" + Data("test_only_rsa2048_key2.pem") + "'");
  ASSERT_EQ(openssl.exit_code, 0);
  EXPECT_EQ(pubkey.out, openssl.out);
}

TEST_F(ToolTest, KeygenWritesMaterialThatReadsBackIdenticallyAndMatchesItsPems) {
  std::filesystem::create_directory(dir_ / "pems");
  const RunResult keygen = Run("keygen -o generated.okm --pem-dir pems");
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  const auto bytes = ReadFile((dir_ / "generated.okm").string());
  EXPECT_EQ(KeyMaterial::Parse(bytes).Serialize(), bytes);
  for (const std::string name : {"generated.okm", "pems/key1.pem", "pems/key2.pem"}) {
    struct stat info {};
    ASSERT_EQ(stat((dir_ / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  ASSERT_EQ(Run("sign -m generated.okm -k 2 -o generated-sig file.txt").exit_code, 0);
  EXPECT_EQ(ReadFile((dir_ / "generated-sig").string()),
            OpenSslSign(ReadFile((dir_ / "pems/key2.pem").string()), ReadFile((dir_ / "file.txt").string())));
}

TEST_F(ToolTest, HelpAndVersion) {
  for (const std::string arguments : {"--help", "sign --help", "verify -h", "keygen --help", "wrap --help",
                                      "pubkey --help", "info --help"}) {
    const RunResult help = Run(arguments);
    EXPECT_EQ(help.exit_code, 0) << arguments;
    EXPECT_NE(help.out.find("usage: orvane"), std::string::npos) << arguments;
  }
  EXPECT_EQ(Run("--version").out, "orvane " ORVANE_VERSION "\n");
}

TEST_F(ToolTest, InfoPrintsTheLibrarysOwnTexts) {
  Signature signature;
  const RunResult info = Run("info");
  EXPECT_EQ(info.exit_code, 0);
  EXPECT_EQ(info.out, "build:   " + signature.GetBuildTimeStampString() +
                          "\nsystem:  " + signature.GetWindowsVersionString().value_or("(unknown)") +
                          "\nlibrary: Orvane " + signature.GetAssemblyInfo().version_text + ", " +
                          signature.GetAssemblyInfo().copyright + "\n");
}

TEST_F(ToolTest, JsonWebKeysAndSignatures) {
  const std::vector<std::uint8_t> key2 = TestKey2();
  const KeyMaterial material = WrapKeyMaterial(TestKey1(), key2);

  const RunResult jwk = Run("pubkey -m material.okm -k 2 --format jwk");
  ASSERT_EQ(jwk.exit_code, 0) << jwk.err;
  EXPECT_EQ(jwk.out, ExportPublicKeyJwk(material, 2) + "\n");
  const RunResult jwks = Run("jwks -m material.okm");
  ASSERT_EQ(jwks.exit_code, 0) << jwks.err;
  EXPECT_EQ(jwks.out, ExportJwkSet(material) + "\n");

  const RunResult sign = Run("sign -m material.okm -k 2 --format jws --typ JWT -o token.jws file.txt");
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_TRUE(sign.out.starts_with("Modulus:\n")) << sign.out;
  EXPECT_TRUE(sign.out.ends_with("wrote the JWS of file.txt by key 2 to token.jws\n")) << sign.out;
  const std::string token = Slurp(dir_ / "token.jws");
  ASSERT_TRUE(token.ends_with("\n"));
  const std::string kid = nlohmann::json::parse(ExportPublicKeyJwk(material, 2))["kid"];
  const std::string signing_input =
      Base64Url::Encode(Bytes(R"({"alg":"RS256","kid":")" + kid + R"(","typ":"JWT"})")) + "." +
      Base64Url::Encode(Bytes("the file to sign\n"));
  EXPECT_EQ(token, signing_input + "." + Base64Url::Encode(OpenSslSign(key2, Bytes(signing_input))) + "\n");

  const RunResult verify = Run("verify -m material.okm --format jws -o payload.out token.jws");
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_TRUE(verify.out.ends_with("valid: token.jws is a JWS by key 2\n")) << verify.out;
  EXPECT_EQ(Slurp(dir_ / "payload.out"), "the file to sign\n");
  EXPECT_EQ(Run("verify -m material.okm --format jws -k 2 - <token.jws").exit_code, 0);
  const RunResult other_key = Run("verify -m material.okm --format jws -k 1 token.jws");
  EXPECT_EQ(other_key.exit_code, 1);
  EXPECT_EQ(other_key.err, "orvane verify: not valid: token.jws is not an RS256 JWS by key 1\n");
}

struct MisuseCase {
  std::string name;
  std::string command;  // a shell line; "orvane" is the tool
  int expected_exit;
  std::string expected_error;  // a part of the one line on standard error
};

class ToolMisuseTest : public ToolTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(ToolMisuseTest, ExitsWithItsCodeAndOneLineNamingTheFault) {
  const RunResult result = RunShell(GetParam().command);
  EXPECT_EQ(result.exit_code, GetParam().expected_exit) << result.err;
  EXPECT_NE(result.err.find(GetParam().expected_error), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Misuses, ToolMisuseTest,
    ::testing::Values(
        MisuseCase{"NoCommand", "orvane", 2, "missing command"},
        MisuseCase{"UnknownCommand", "orvane frobnicate", 2, "unknown command 'frobnicate'"},
        MisuseCase{"UnknownOption", "orvane sign --bogus", 2, "unknown option --bogus"},
        MisuseCase{"UnknownOptionBeforeMissingOnes", "orvane verify --key1 x", 2, "unknown option --key1"},
        MisuseCase{"MissingOption", "orvane sign -k 1 -o sig file.txt", 2, "orvane sign: -m is required"},
        MisuseCase{"OptionWithoutValue", "orvane sign -m", 2, "-m: 1 required MATERIAL missing"},
        MisuseCase{"OptionTwice", "orvane pubkey -m material.okm -m material.okm -k 1", 2, "-m: "},
        MisuseCase{"MissingOperand", "orvane verify -m material.okm -k 1 file.txt", 2, "SIG is required"},
        MisuseCase{"ExtraOperand", "orvane info now", 2, "orvane info: unexpected operand 'now'"},
        MisuseCase{"MissingMaterialFile", "orvane sign -m absent.okm -k 1 -o sig file.txt", 2,
                   "cannot open 'absent.okm'"},
        MisuseCase{"MissingInputFile", "orvane sign -m material.okm -k 1 -o sig absent.txt", 2,
                   "cannot open absent.txt"},
        MisuseCase{"KeyNumberThree", "orvane sign -m material.okm -k 3 -o sig file.txt", 2,
                   "key number '3' names no key"},
        MisuseCase{"KeyNumberNotANumber", "orvane pubkey -m material.okm -k one", 2, "key number 'one'"},
        MisuseCase{"DamagedMaterial",
                   "cp material.okm damaged.okm && printf '\\377' | dd of=damaged.okm bs=1 seek=300 "
                   "conv=notrunc 2>/dev/null && orvane verify -m damaged.okm -k 1 file.txt sig1",
                   2, "damaged.okm: damaged"},
        MisuseCase{"TruncatedMaterial",
                   "head -c 1000 material.okm >truncated.okm && orvane pubkey -m truncated.okm -k 1", 2,
                   "truncated.okm: truncated"},
        MisuseCase{"NotKeyMaterial", "orvane sign -m file.txt -k 1 -o sig file.txt", 2,
                   "file.txt: not a key material file"},
        MisuseCase{"WrongSizeKey",
                   "orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa1024_key.pem' --key2 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key2.pem' -o w.okm",
                   2, "test_only_rsa1024_key.pem: the key is RSA-1024; only RSA-2048 keys can be wrapped"},
        MisuseCase{"EncryptedKey",
                   "orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key1.pem' --key2 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key1_encrypted.pem' -o w.okm",
                   2, "encrypted private keys are not supported"},
        MisuseCase{"NotAKey", "orvane wrap --key1 file.txt --key2 file.txt -o w.okm", 2,
                   "file.txt: not an RSA private key"},
        MisuseCase{"PemDirNotADirectory", "orvane keygen -o k.okm --pem-dir file.txt", 2, "not a directory"},
        MisuseCase{"VerifyChangedFile",
                   "orvane sign -m material.okm -k 1 -o good-sig file.txt >/dev/null && echo changed "
                   ">changed.txt && "
                   "orvane verify -m material.okm -k 1 changed.txt good-sig",
                   1, "not valid: good-sig is not a signature of changed.txt by key 1"},
        MisuseCase{"VerifyWithTheOtherKey",
                   "orvane sign -m material.okm -k 1 -o key1-sig file.txt >/dev/null && "
                   "orvane verify -m material.okm -k 2 file.txt key1-sig",
                   1, "not valid"},
        MisuseCase{
            "VerifyShortSignature",
            "head -c 100 /dev/zero >short-sig && orvane verify -m material.okm -k 1 file.txt short-sig", 1,
            "not valid"}),
    [](const auto& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(
    JoseMisuses, ToolMisuseTest,
    ::testing::Values(
        MisuseCase{"TamperedJws",
                   "orvane sign -m material.okm -k 1 --format jws -o t.jws file.txt >/dev/null && "
                   "sed 's/\\.[A-Za-z0-9_-]/.A/' t.jws >bad.jws && orvane verify -m material.okm --format "
                   "jws bad.jws",
                   1, "not valid: bad.jws is not an RS256 JWS by key 1 or key 2"},
        MisuseCase{"RawSignatureAsJws",
                   "orvane sign -m material.okm -k 1 -o raw.sig file.txt >/dev/null && "
                   "orvane verify -m material.okm --format jws raw.sig",
                   1, "not valid: raw.sig"},
        MisuseCase{"TypWithoutJws", "orvane sign -m material.okm -k 1 --typ JWT -o sig file.txt", 2,
                   "--typ needs --format jws"},
        MisuseCase{"UnknownFormat", "orvane pubkey -m material.okm -k 1 --format der", 2, "--format"},
        MisuseCase{"JwsWithTwoOperands", "orvane verify -m material.okm --format jws file.txt sig1", 2,
                   "--format jws takes one operand"},
        MisuseCase{"RawVerifyWithoutKey", "orvane verify -m material.okm file.txt sig1", 2, "-k is required"},
        MisuseCase{"JwksOfDamagedMaterial",
                   "cp material.okm d2.okm && printf '\\377' | dd of=d2.okm bs=1 seek=300 conv=notrunc "
                   "2>/dev/null && orvane jwks -m d2.okm",
                   2, "d2.okm: damaged"}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace Orvane::testing
