// SPDX-License-Identifier: Apache-2.0
// The orvane tool, run as a separate program: its outputs, exit codes and error messages.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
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

constexpr std::string_view kPassphrase = "tool test passphrase";

// The wrap of the test keys under kPassphrase (the first line of pass.txt), as a shell command.
std::string WrapProtected(const std::string& output) {
  return "orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
         "/test_only_rsa2048_key1.pem' --key2 '" ORVANE_TEST_DATA_DIR "/test_only_rsa2048_key2.pem' -o " +
         output + " --passphrase-file pass.txt >/dev/null";
}

class ToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-tool-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    WriteText(dir_ / "file.txt", "the file to sign\n");
    WriteText(dir_ / "pass.txt", std::string(kPassphrase) + "\nthe rest is not read\n");
    WriteText(dir_ / "other.txt", "another passphrase\n");
    WriteText(dir_ / "empty.txt", "\n");
    const auto signature = OpenSslSign(TestKey1(), ReadFile((dir_ / "file.txt").string()));
    WriteText(dir_ / "sig-expected", std::string(signature.begin(), signature.end()));
    ASSERT_EQ(Run("wrap --key1 " + Data("test_only_rsa2048_key1.pem") + " --key2 " +
                  Data("test_only_rsa2048_key2.pem") + " -o material.okm")
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::string Data(const std::string& name) { return std::string(ORVANE_TEST_DATA_DIR) + "/" + name; }

  // Runs a shell command line in the test directory; "orvane" is the tool under test, also as "$tool".
  // "orvane" runs it under $ORVANE_TOOL_WRAPPER when that is set (valgrind, in the memcheck run).
  // "flip_byte FILE OFFSET" inverts every bit of one byte, so that the file surely changes.
  static RunResult RunShell(const std::string& command) {
    const std::string line = "cd '" + dir_.string() +
                             "' && tool='" ORVANE_TOOL
                             "' && orvane() { $ORVANE_TOOL_WRAPPER \"$tool\" \"$@\"; }; "
                             "flip_byte() { b=$(od -An -tu1 -j\"$2\" -N1 \"$1\"); "
                             "printf \"$(printf '\\\\%03o' $((255 - b)))\" | "
                             "dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc 2>/dev/null; }; { " +
                             command + "; } >stdout.txt 2>stderr.txt";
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
    EXPECT_EQ(sign.out, "wrote the signature of file.txt by key " + k + " to sig" + k + "\n")
        << "the library's dump only with --dump";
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
    EXPECT_EQ(verify.out, "valid: sig" + k + " is a signature of file.txt by key " + k + "\n");
  }
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(ToolTest, SeveralFilesAreSignedAndVerifiedThroughOneKeyLoad) {
  // Sizes around the tool's 256 KiB read buffer, and an empty file.
  std::filesystem::create_directories(dir_ / "batch" / "in" / "sub");
  std::filesystem::create_directory(dir_ / "batch" / "sigs");
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"in/empty", 0}, {"in/one-buffer", 256 * 1024}, {"in/sub/past-two-buffers", 2 * 256 * 1024 + 1}};
  std::string operands;
  for (const auto& [name, size] : files) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    WriteText(dir_ / "batch" / name, bytes);
    operands += " " + name;
  }
  const RunResult sign =
      RunShell("cd batch && orvane sign -m ../material.okm -k 2 --dump -o sigs" + operands);
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_TRUE(sign.out.starts_with("Modulus:\n")) << sign.out;
  EXPECT_EQ(Count(sign.out, "Modulus:\n"), 1u) << "one key load, one dump";

  std::string pairs;
  for (const auto& [name, size] : files) {
    const std::string base = std::filesystem::path(name).filename().string();
    EXPECT_EQ(ReadFile((dir_ / "batch" / "sigs" / (base + ".sig")).string()),
              OpenSslSign(TestKey2(), ReadFile((dir_ / "batch" / name).string())))
        << name;
    pairs += " " + name + " sigs/" + base + ".sig";
  }
  const RunResult verify = RunShell("cd batch && orvane verify -m ../material.okm -k 2 --dump" + pairs);
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(Count(verify.out, "Modulus:\n"), 1u);
  EXPECT_EQ(Count(verify.out, "valid: "), files.size());

  // Two of three pairs swapped: exit status 1 and one line for each of them.
  const RunResult mixed = RunShell(
      "cd batch && orvane verify -m ../material.okm -k 2 in/empty sigs/one-buffer.sig "
      "in/one-buffer sigs/one-buffer.sig in/sub/past-two-buffers sigs/empty.sig");
  EXPECT_EQ(mixed.exit_code, 1);
  EXPECT_EQ(
      mixed.err,
      "orvane verify: not valid: sigs/one-buffer.sig is not a signature of in/empty by key 2\n"
      "orvane verify: not valid: sigs/empty.sig is not a signature of in/sub/past-two-buffers by key 2\n");
  EXPECT_EQ(Count(mixed.out, "valid: sigs/one-buffer.sig is a signature of in/one-buffer"), 1u);
}

// Runs a shell line in the test directory and measures the largest resident set of its processes.
struct Measured {
  int exit_code;
  long max_resident_kib;
};

Measured RunMeasured(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() +
                           "' && tool='" ORVANE_TOOL "' && orvane() { \"$tool\" \"$@\"; }; " + command +
                           " >/dev/null 2>&1";
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

TEST_F(ToolTest, MemoryStaysFlatWhateverTheInputSize) {
  // 256 MiB inputs (sparse files and a pipe): a tool that reads one whole holds all of it; a streaming
  // one needs about 8 MiB (about 48 MiB under AddressSanitizer). The figure also counts the test
  // process, which the shell is forked from, hence the generous bound.
  constexpr long kBoundKib = 128 * 1024;
  const struct {
    std::string name;
    std::string command;
    int expected_exit;
  } cases[] = {
      {"sign and verify a sparse file",
       "truncate -s 256M sparse.bin && orvane sign -m material.okm -k 1 -o sparse.sig sparse.bin && "
       "orvane verify -m material.okm -k 1 sparse.bin sparse.sig",
       0},
      {"sign a pipe, verify the same bytes as a file",
       "head -c 256M /dev/zero | orvane sign -m material.okm -k 1 -o pipe.sig - && truncate -s 256M pipe.bin "
       "&& "
       "orvane verify -m material.okm -k 1 pipe.bin pipe.sig",
       0},
      {"a signature file of 256 MiB",
       "truncate -s 256M huge.sig && orvane verify -m material.okm -k 1 file.txt huge.sig", 1},
  };
  for (const auto& row : cases) {
    const Measured measured = RunMeasured(dir_, row.command);
    EXPECT_EQ(measured.exit_code, row.expected_exit) << row.name;
    EXPECT_LT(measured.max_resident_kib, kBoundKib) << row.name;
  }
  for (const char* name : {"sparse.bin", "pipe.bin", "huge.sig"}) std::filesystem::remove(dir_ / name);
}

TEST_F(ToolTest, PubkeyWithoutOutputPrintsOnlyThePem) {
  const RunResult pubkey = Run("pubkey -m material.okm -k 2");
  ASSERT_EQ(pubkey.exit_code, 0) << pubkey.err;
  const RunResult openssl = RunShell("openssl pkey -pubout -in '" + Data("test_only_rsa2048_key2.pem") + "'");
  ASSERT_EQ(openssl.exit_code, 0);
  EXPECT_EQ(pubkey.out, openssl.out);
}

TEST_F(ToolTest, KeygenWritesMaterialThatReadsBackIdenticallyAndMatchesItsPems) {
  const RunResult keygen = Run("keygen -o generated.okm --pem-dir pems");  // keygen creates the folder
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  EXPECT_EQ(keygen.err,
            "orvane keygen: note: generated.okm has no passphrase; anyone who can read it can sign with it "
            "(protect it with 'orvane passwd -m generated.okm')\n");
  const auto bytes = ReadFile((dir_ / "generated.okm").string());
  EXPECT_EQ(KeyMaterial::Parse(bytes).Serialize(), bytes);
  for (const auto& [name, mode] : {std::pair<std::string, unsigned>{"generated.okm", 0600u},
                                   {"pems", 0700u},
                                   {"pems/key1.pem", 0600u},
                                   {"pems/key2.pem", 0600u}}) {
    struct stat info {};
    ASSERT_EQ(stat((dir_ / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, mode) << name;
  }
  ASSERT_EQ(Run("sign -m generated.okm -k 2 -o generated-sig file.txt").exit_code, 0);
  EXPECT_EQ(ReadFile((dir_ / "generated-sig").string()),
            OpenSslSign(ReadFile((dir_ / "pems/key2.pem").string()), ReadFile((dir_ / "file.txt").string())));
}

TEST_F(ToolTest, HelpAndVersion) {
  for (const std::string arguments : {"--help", "sign --help", "verify -h", "keygen --help", "wrap --help",
                                      "pubkey --help", "passwd --help", "info --help"}) {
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
  EXPECT_EQ(sign.out, "wrote the JWS of file.txt by key 2 to token.jws\n");
  const std::string token = Slurp(dir_ / "token.jws");
  ASSERT_TRUE(token.ends_with("\n"));
  const std::string kid = nlohmann::json::parse(ExportPublicKeyJwk(material, 2))["kid"];
  const std::string signing_input =
      Base64Url::Encode(Bytes(R"({"alg":"RS256","kid":")" + kid + R"(","typ":"JWT"})")) + "." +
      Base64Url::Encode(Bytes("the file to sign\n"));
  EXPECT_EQ(token, signing_input + "." + Base64Url::Encode(OpenSslSign(key2, Bytes(signing_input))) + "\n");

  const RunResult verify = Run("verify -m material.okm --format jws -o payload.out token.jws");
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out, "valid: token.jws is a JWS by key 2\n");
  EXPECT_EQ(Slurp(dir_ / "payload.out"), "the file to sign\n");
  EXPECT_EQ(Run("verify -m material.okm --format jws -k 2 - <token.jws").exit_code, 0);
  const RunResult other_key = Run("verify -m material.okm --format jws -k 1 token.jws");
  EXPECT_EQ(other_key.exit_code, 1);
  EXPECT_EQ(other_key.err, "orvane verify: not valid: token.jws is not an RS256 JWS by key 1: signature\n");
}

TEST_F(ToolTest, PassphraseProtectedMaterialSignsVerifiesAndChangesItsPassphrase) {
  const RunResult wrap = RunShell(WrapProtected("protected.okm"));
  ASSERT_EQ(wrap.exit_code, 0) << wrap.err;
  EXPECT_EQ(wrap.err, "") << "no note for a protected file";
  const auto protected_bytes = ReadFile((dir_ / "protected.okm").string());
  ASSERT_GT(protected_bytes.size(), 12u);
  EXPECT_EQ(protected_bytes[8], 2) << "format version 2";
  const KeyMaterial material = KeyMaterial::Parse(protected_bytes, kPassphrase);
  const auto file = ReadFile((dir_ / "file.txt").string());

  const RunResult sign =
      Run("sign -m protected.okm --passphrase-file pass.txt -k 2 -o protected-sig file.txt");
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_EQ(ReadFile((dir_ / "protected-sig").string()), OpenSslSign(TestKey2(), file));
  const RunResult verify =
      RunShell("orvane verify -m protected.okm --passphrase-fd 3 -k 2 file.txt protected-sig 3<pass.txt");
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  const RunResult pubkey = RunShell("orvane pubkey -m protected.okm -k 1 --passphrase-fd 0 <pass.txt");
  EXPECT_EQ(pubkey.exit_code, 0) << pubkey.err;
  EXPECT_EQ(pubkey.out,
            RunShell("openssl pkey -pubout -in '" + Data("test_only_rsa2048_key1.pem") + "'").out);

  // A new passphrase, then none: the same keys throughout, the old passphrase no longer works.
  const RunResult change =
      RunShell("orvane passwd -m protected.okm --passphrase-file pass.txt --new-passphrase-fd 4 4<other.txt");
  ASSERT_EQ(change.exit_code, 0) << change.err;
  EXPECT_EQ(change.out, "changed the passphrase of protected.okm\n");
  EXPECT_EQ(KeyMaterial::Parse(ReadFile((dir_ / "protected.okm").string()), "another passphrase").Serialize(),
            material.Serialize());
  EXPECT_NE(Run("pubkey -m protected.okm -k 1 --passphrase-file pass.txt").err.find("wrong passphrase"),
            std::string::npos);
  const RunResult remove = Run("passwd -m protected.okm --passphrase-file other.txt --remove");
  ASSERT_EQ(remove.exit_code, 0) << remove.err;
  const auto plain = ReadFile((dir_ / "protected.okm").string());
  EXPECT_EQ(plain, material.Serialize()) << "version 1 of the same material";
  struct stat info {};
  ASSERT_EQ(stat((dir_ / "protected.okm").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const RunResult add = Run("passwd -m protected.okm --new-passphrase-file pass.txt");
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(add.out, "set the passphrase of protected.okm\n");
  EXPECT_EQ(KeyMaterial::Parse(ReadFile((dir_ / "protected.okm").string()), kPassphrase).Serialize(),
            material.Serialize());
}

// `key` as an unencrypted PKCS#8 PEM.
std::string PemOf(EVP_PKEY* key) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  EXPECT_EQ(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(size)};
}

// Test key 1 with its public exponent `e` (when not 0) and its private exponent plus `d_offset`:
// keys that OpenSSL decodes but that can never sign or verify.
std::string AlteredTestKey1(unsigned e, unsigned d_offset) {
  const EvpPkeyPtr original = DecodeKey(TestKey1());
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                         OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  std::vector<BnPtr> values;
  const std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                              OSSL_PARAM_BLD_free);
  for (const char* name : names) {
    BIGNUM* value = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(original.get(), name, &value), 1) << name;
    values.emplace_back(value);
    if (name == std::string_view(OSSL_PKEY_PARAM_RSA_E) && e != 0) BN_set_word(value, e);
    if (name == std::string_view(OSSL_PKEY_PARAM_RSA_D)) BN_add_word(value, d_offset);
    OSSL_PARAM_BLD_push_BN(build.get(), name, value);
  }
  const std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                       OSSL_PARAM_free);
  const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* altered = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(context.get()), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(context.get(), &altered, EVP_PKEY_KEYPAIR, params.get()), 1);
  const EvpPkeyPtr owned(altered);
  return PemOf(owned.get());
}

TEST_F(ToolTest, WrapRefusesKeysItCannotUse) {
  // Every key here decodes; each would overflow a record or make material that no later command can
  // load. The other key is always test key 2, so the message must name the file at fault.
  const auto pem_file = [](const std::string& name) {
    const auto bytes = TestData(name);
    return std::string(bytes.begin(), bytes.end());
  };
  const struct {
    std::string name;
    std::string pem;
    std::string expected_error;
  } cases[] = {
      {"e-one", AlteredTestKey1(1, 0),
       "the private key fails the key check: the public exponent is not an odd number"},
      {"e-two", AlteredTestKey1(2, 0),
       "the private key fails the key check: the public exponent is not an odd number"},
      {"wrong-d", AlteredTestKey1(0, 2),
       "the private key fails the key check: D does not agree with DP and DQ"},
      {"rsa3072", pem_file("test_only_rsa3072_key.pem"),
       "the key is RSA-3072; only RSA-2048 keys can be wrapped"},
      {"rsa4096", pem_file("test_only_rsa4096_key.pem"),
       "the key is RSA-4096; only RSA-2048 keys can be wrapped"},
      {"e-four-bytes", pem_file("test_only_rsa2048_e16777217_key.pem"),
       "the public exponent needs 4 bytes; at most 3 can be wrapped"},
  };
  for (const auto& row : cases) {
    WriteText(dir_ / (row.name + ".pem"), row.pem);
    const RunResult wrap = Run("wrap --key1 " + row.name + ".pem --key2 " +
                               Data("test_only_rsa2048_key2.pem") + " -o " + row.name + ".okm");
    EXPECT_EQ(wrap.exit_code, 2) << row.name;
    EXPECT_TRUE(wrap.err.starts_with("orvane wrap: " + row.name + ".pem: " + row.expected_error)) << wrap.err;
    EXPECT_EQ(std::count(wrap.err.begin(), wrap.err.end(), '\n'), 1) << wrap.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / (row.name + ".okm"))) << row.name;
  }
}

TEST_F(ToolTest, PassphraseFilesAndDescriptorsReadTheSameBytesAlike) {
  // The first line without its line end, and one "\r" at its end dropped, whether or not a "\n"
  // follows: a file and a descriptor with the same bytes give the same passphrase.
  const struct {
    std::string name;
    std::string bytes;
    std::string passphrase;
  } cases[] = {
      {"lone-cr", "pw\r", "pw"},
      {"crlf", "pw\r\nrest", "pw"},
      {"two-crs", "pw\r\r\n", "pw\r"},
  };
  for (const auto& row : cases) {
    WriteText(dir_ / ("cr-" + row.name), row.bytes);
    for (const std::string& option :
         {"--passphrase-file cr-" + row.name, "--passphrase-fd 3 3<cr-" + row.name}) {
      std::filesystem::remove(dir_ / "cr.okm");
      const RunResult wrap =
          RunShell("orvane wrap --key1 '" + Data("test_only_rsa2048_key1.pem") + "' --key2 '" +
                   Data("test_only_rsa2048_key2.pem") + "' -o cr.okm " + option);
      ASSERT_EQ(wrap.exit_code, 0) << row.name << ": " << wrap.err;
      EXPECT_NO_THROW(KeyMaterial::Parse(ReadFile((dir_ / "cr.okm").string()), row.passphrase))
          << row.name << " with " << option;
    }
  }
}

TEST_F(ToolTest, NothingChangesWhenAnOutputCannotBeWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a full file system needs root";
  if (RunShell("unshare -m true").exit_code != 0)
    GTEST_SKIP() << "no mount namespace of its own here (unshare -m fails where / is no mount point, as in "
                    "a chroot)";
  // A 64 KiB tmpfs filled to its last block, mounted in a mount namespace of its own that ends with
  // the shell. keygen --force would replace the PEMs (on the normal disk) and the material (on the
  // full one); sign and wrap write to the full one. Each must fail and leave every file as it was,
  // without a temporary file.
  const RunResult run = RunShell(
      "mkdir -p full-fs pems-full && echo old1 >pems-full/key1.pem && echo old2 >pems-full/key2.pem && "
      "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs full-fs && echo old >full-fs/k.okm && "
      "{ head -c 1M /dev/zero >full-fs/fill 2>/dev/null; true; } && "
      "\"$1\" keygen -o full-fs/k.okm --pem-dir pems-full --force >/dev/null 2>keygen.err; echo $? "
      ">keygen.status; "
      "\"$1\" sign -m material.okm -k 1 -o full-fs/s.sig file.txt >/dev/null 2>sign.err; echo $? "
      ">sign.status; "
      "\"$1\" wrap --key1 \"$2\" --key2 \"$2\" -o full-fs/w.okm 2>wrap.err; echo $? >wrap.status; "
      "ls -A full-fs >full-fs.list; cat full-fs/k.okm >full-fs.material' sh \"$tool\" '" +
      Data("test_only_rsa2048_key1.pem") + "'");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const std::string command : {"keygen", "sign", "wrap"}) {
    EXPECT_EQ(Slurp(dir_ / (command + ".status")), "2\n") << command;
    EXPECT_NE(Slurp(dir_ / (command + ".err")).find("No space left on device"), std::string::npos)
        << Slurp(dir_ / (command + ".err"));
  }
  EXPECT_EQ(Slurp(dir_ / "keygen.err"),
            "orvane keygen: cannot write full-fs/k.okm: No space left on device\n");
  EXPECT_EQ(Slurp(dir_ / "pems-full" / "key1.pem"), "old1\n");
  EXPECT_EQ(Slurp(dir_ / "pems-full" / "key2.pem"), "old2\n");
  EXPECT_EQ(Slurp(dir_ / "full-fs.material"), "old\n");
  EXPECT_EQ(Slurp(dir_ / "full-fs.list"), "fill\nk.okm\n") << "no temporary file left";
  std::vector<std::string> pems;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "pems-full"))
    pems.push_back(entry.path().filename().string());
  std::sort(pems.begin(), pems.end());
  EXPECT_EQ(pems, (std::vector<std::string>{"key1.pem", "key2.pem"})) << "no temporary file left";
}

TEST_F(ToolTest, AnInPlaceOutputIsTheFileThatWasChecked) {
  // -o is checked as a link to /dev/null; while the passphrase's key is derived (about half a
  // second), the link is turned to a regular file. The output goes where the check saw it, once, and
  // the regular file stays as it was.
  ASSERT_EQ(RunShell(WrapProtected("race.okm")).exit_code, 0);
  for (const std::string format : {"raw", "jws"}) {
    const RunResult run = RunShell(
        "head -c 300 /dev/zero | tr '\\0' x >race-target && ln -sfn /dev/null race-link && "
        "{ orvane sign -m race.okm --passphrase-file pass.txt -k 1 --format " +
        format + " -o race-link file.txt & pid=$!; sleep 0.2; ln -sfn race-target race-link; wait $pid; }");
    EXPECT_EQ(run.exit_code, 0) << format << ": " << run.err;
    EXPECT_EQ(Slurp(dir_ / "race-target"), std::string(300, 'x')) << format;
  }
}

struct TerminalResult {
  int exit_code;
  std::string transcript;  // everything the terminal showed
};

// Runs the tool with `arguments` in the test directory on a fresh pseudo-terminal, its controlling
// terminal, and types each of `lines` once the next "Enter ..." prompt has appeared, the way a user
// does: after the tool has turned echo off.
TerminalResult RunOnTerminal(const std::filesystem::path& dir, std::vector<std::string> arguments,
                             const std::vector<std::string>& lines) {
  arguments.insert(arguments.begin(), ORVANE_TOOL);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(dir.c_str()) == 0) execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    // Never go on to kill(pid): kill(-1, ...) signals every process the test may signal.
    ADD_FAILURE() << "forkpty: " << std::generic_category().message(errno);
    return {-1, ""};
  }
  std::string transcript;
  std::size_t typed = 0;
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    const int polled = poll(&ready, 1, /*timeout=*/30'000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      ADD_FAILURE() << "the tool waits for input that never comes:\n" << transcript;
      kill(pid, SIGKILL);
      break;
    }
    char chunk[512];
    const ssize_t n = read(terminal, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the tool has exited and closed the terminal
    transcript.append(chunk, static_cast<std::size_t>(n));
    std::size_t prompts = 0;
    for (std::size_t at = transcript.find("Enter "); at != std::string::npos;
         at = transcript.find("Enter ", at + 1))
      ++prompts;
    if (typed < lines.size() && prompts > typed && transcript.ends_with(": ")) {
      const std::string line = lines[typed++] + "\n";
      EXPECT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, transcript};
}

// Whether this system can make a pseudo-terminal: a chroot or container without /dev/pts cannot.
bool PseudoTerminalsAvailable() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  const bool usable = grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) != nullptr &&
                      access(ptsname(master), R_OK | W_OK) == 0;
  close(master);
  return usable;
}

TEST_F(ToolTest, AsksForPassphrasesOnTheTerminalWithoutEcho) {
  if (!PseudoTerminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here (/dev/pts)";
  const std::string typed = "typed on the terminal";
  const TerminalResult wrap =
      RunOnTerminal(dir_,
                    {"wrap", "--key1", Data("test_only_rsa2048_key1.pem"), "--key2",
                     Data("test_only_rsa2048_key2.pem"), "-o", "asked.okm", "--ask-passphrase"},
                    {typed, typed});
  ASSERT_EQ(wrap.exit_code, 0) << wrap.transcript;
  EXPECT_NE(wrap.transcript.find("Enter a passphrase for asked.okm: "), std::string::npos) << wrap.transcript;
  EXPECT_NE(wrap.transcript.find("Enter it again: "), std::string::npos) << wrap.transcript;
  EXPECT_EQ(wrap.transcript.find(typed), std::string::npos) << "the passphrase was echoed:\n"
                                                            << wrap.transcript;
  EXPECT_NO_THROW(KeyMaterial::Parse(ReadFile((dir_ / "asked.okm").string()), typed));

  // Version-2 material without a passphrase option: asked for once.
  const TerminalResult sign =
      RunOnTerminal(dir_, {"sign", "-m", "asked.okm", "-k", "1", "-o", "asked-sig", "file.txt"}, {typed});
  ASSERT_EQ(sign.exit_code, 0) << sign.transcript;
  EXPECT_NE(sign.transcript.find("Enter the passphrase of asked.okm: "), std::string::npos)
      << sign.transcript;
  EXPECT_EQ(sign.transcript.find(typed), std::string::npos) << sign.transcript;
  EXPECT_EQ(ReadFile((dir_ / "asked-sig").string()),
            OpenSslSign(TestKey1(), ReadFile((dir_ / "file.txt").string())));

  // Two entries that differ, in length or only in content: refused, nothing written.
  for (const auto& [first, second] : {std::pair<std::string, std::string>{"one passphrase", "another one"},
                                      {"one passphrase", "one passphrasE"}}) {
    const TerminalResult differ =
        RunOnTerminal(dir_, {"keygen", "-o", "never.okm", "--ask-passphrase"}, {first, second});
    EXPECT_EQ(differ.exit_code, 2) << second;
    EXPECT_NE(differ.transcript.find("orvane keygen: the two passphrases typed differ"), std::string::npos)
        << differ.transcript;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "never.okm")) << second;
  }
}

struct MisuseCase {
  std::string name;
  std::string command;  // a shell line; "orvane" is the tool
  int expected_exit;
  std::string expected_error;  // a part of the one line on standard error
  std::string check = "";      // a shell line that must succeed afterwards: what was left in place
  bool needs_root = false;     // mknod
};

class ToolMisuseTest : public ToolTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(ToolMisuseTest, ExitsWithItsCodeAndOneLineNamingTheFault) {
  if (GetParam().needs_root && geteuid() != 0) {
    GTEST_SKIP() << "mknod needs root";
  }
  const RunResult result = RunShell(GetParam().command);
  EXPECT_EQ(result.exit_code, GetParam().expected_exit) << result.err;
  EXPECT_NE(result.err.find(GetParam().expected_error), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  if (!GetParam().check.empty()) {
    EXPECT_EQ(RunShell(GetParam().check).exit_code, 0) << GetParam().check;
  }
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
        MisuseCase{"MissingOperand", "orvane sign -m material.okm -k 1 -o sig", 2,
                   "orvane sign: FILE is required"},
        MisuseCase{"UnpairedOperand", "orvane verify -m material.okm -k 1 file.txt", 2,
                   "expected FILE SIG pairs; file.txt has no SIG"},
        MisuseCase{"StandardInputTwice", "orvane verify -m material.okm -k 1 - -", 2,
                   "standard input (-) can be only one FILE or SIG"},
        MisuseCase{"ExtraOperand", "orvane info now", 2, "orvane info: unexpected operand 'now'"},
        MisuseCase{"MissingMaterialFile", "orvane sign -m absent.okm -k 1 -o sig file.txt", 2,
                   "cannot open absent.okm: No such file or directory"},
        MisuseCase{"MissingInputFile", "orvane sign -m material.okm -k 1 -o sig absent.txt", 2,
                   "cannot open absent.txt"},
        MisuseCase{"KeyNumberThree", "orvane sign -m material.okm -k 3 -o sig file.txt", 2,
                   "key number '3' names no key"},
        MisuseCase{"KeyNumberNotANumber", "orvane pubkey -m material.okm -k one", 2, "key number 'one'"},
        MisuseCase{"DamagedMaterial",
                   "cp material.okm damaged.okm && flip_byte damaged.okm 300 && orvane verify -m damaged.okm "
                   "-k 1 file.txt sig1",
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
        MisuseCase{"WrongPassphrase",
                   WrapProtected("wrong.okm") +
                       " && orvane sign -m wrong.okm --passphrase-file other.txt -k 1 -o sig file.txt",
                   2, "orvane sign: wrong.okm: wrong passphrase or damaged file"},
        // setsid: no controlling terminal, even when the suite itself runs on one.
        MisuseCase{"PassphraseNeededWithoutATerminal",
                   WrapProtected("no-tty.okm") + " && setsid -w " ORVANE_TOOL
                                                 " pubkey -m no-tty.okm -k 1 </dev/null",
                   2,
                   "there is no terminal to ask for the passphrase of no-tty.okm on: give it with "
                   "--passphrase-file FILE or --passphrase-fd N"},
        MisuseCase{"EmptyPassphrase", "orvane keygen -o k.okm --passphrase-file empty.txt", 2,
                   "empty.txt: the passphrase is empty"},
        MisuseCase{"MissingPassphraseFile", "orvane keygen -o k.okm --passphrase-file absent.txt", 2,
                   "cannot open absent.txt"},
        MisuseCase{"ClosedPassphraseDescriptor", "orvane keygen -o k.okm --passphrase-fd 9 9<&-", 2,
                   "cannot read --passphrase-fd 9: Bad file descriptor"},
        MisuseCase{"PassphraseFileIsStandardInput", "orvane keygen -o k.okm --passphrase-file -", 2,
                   "standard input is read with --passphrase-fd 0"},
        MisuseCase{"TwoPassphraseSources",
                   "orvane wrap --key1 a --key2 b -o w.okm --passphrase-file pass.txt --ask-passphrase", 2,
                   "--passphrase-file excludes --ask-passphrase"},
        MisuseCase{"RemoveWithoutAPassphrase", "orvane passwd -m material.okm --remove", 2,
                   "orvane passwd: material.okm: has no passphrase to remove"},
        MisuseCase{"RemoveAndANewPassphrase",
                   "orvane passwd -m material.okm --remove --new-passphrase-file pass.txt", 2, "excludes"},
        MisuseCase{
            "VerifyShortSignature",
            "head -c 100 /dev/zero >short-sig && orvane verify -m material.okm -k 1 file.txt short-sig", 1,
            "not valid"},

        // An output that is one of the command's inputs, by path or by a hard link.
        MisuseCase{"OutputIsTheMaterial",
                   "cp material.okm same1.okm && orvane sign -m same1.okm -k 1 -o same1.okm file.txt", 2,
                   "-o same1.okm is the same file as -m same1.okm", "cmp same1.okm material.okm"},
        MisuseCase{"OutputIsAHardLinkToTheMaterial",
                   "cp material.okm same2.okm && ln -f same2.okm same2-link && "
                   "orvane pubkey -m same2.okm -k 1 -o same2-link",
                   2, "-o same2-link is the same file as -m same2.okm", "cmp same2.okm material.okm"},
        MisuseCase{"OutputIsTheMessage",
                   "cp file.txt same3.txt && orvane sign -m material.okm -k 1 -o same3.txt same3.txt", 2,
                   "-o same3.txt is the same file as FILE same3.txt", "cmp same3.txt file.txt"},
        MisuseCase{"OutputIsAWrappedKey",
                   "cp '" ORVANE_TEST_DATA_DIR "/test_only_rsa2048_key2.pem' same4.pem && "
                   "orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key1.pem' --key2 same4.pem "
                   "-o same4.pem",
                   2, "-o same4.pem is the same file as --key2 same4.pem",
                   "cmp same4.pem '" ORVANE_TEST_DATA_DIR "/test_only_rsa2048_key2.pem'"},
        // A FIFO too (its writer here gives sign something to read).
        MisuseCase{"OutputIsTheMessageFifo",
                   "mkfifo same-fifo && { echo data >same-fifo & } && "
                   "timeout 60 \"$tool\" sign -m material.okm -k 1 -o same-fifo same-fifo",
                   2, "-o same-fifo is the same file as FILE same-fifo", "test -p same-fifo"},
        MisuseCase{"KeygenOutputIsAPem", "orvane keygen -o pems-same/./key1.pem --pem-dir pems-same", 2,
                   "is the private key file pems-same/key1.pem", "! test -e pems-same"},

        // Outputs that are not regular files.
        MisuseCase{"SignatureToAFullDevice",
                   "mknod -m 666 full-dev c 1 7 && orvane sign -m material.okm -k 1 -o full-dev file.txt", 2,
                   "cannot write full-dev: No space left on device", "test -c full-dev", true},
        MisuseCase{
            "MaterialToADevice", "mknod -m 666 null-dev1 c 1 3 && orvane keygen -o null-dev1", 2,
            "null-dev1: not a regular file; key material and private keys are written to regular files only",
            "test -c null-dev1", true},
        MisuseCase{"MaterialToAFifo",
                   "mkfifo material-fifo && orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key1.pem' --key2 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key2.pem' -o material-fifo",
                   2, "material-fifo: not a regular file", "test -p material-fifo"},
        MisuseCase{"MaterialToAnOpenDescriptor",
                   "ln -s /proc/self/fd/1 material-link && orvane keygen -o material-link >material-out", 2,
                   "material-link: an open file descriptor, not a file name", "test -L material-link"},
        MisuseCase{"SignatureToStandardOutput", "orvane sign -m material.okm -k 1 -o - file.txt", 2,
                   "-: standard output carries the command's report lines"},

        // Standard output that cannot be written, for each kind of command.
        MisuseCase{"InfoToAFullStandardOutput", "orvane info >/dev/full", 2,
                   "orvane info: cannot write standard output: No space left on device"},
        MisuseCase{"HelpToAFullStandardOutput", "orvane sign --help >/dev/full", 2,
                   "cannot write standard output"},
        MisuseCase{"KeygenToAFullStandardOutput", "orvane keygen -o full.okm >/dev/full", 2,
                   "orvane keygen: cannot write standard output"},
        MisuseCase{"VerifyToAFullStandardOutput",
                   "orvane sign -m material.okm -k 1 -o full-sig file.txt >/dev/null && "
                   "orvane verify -m material.okm -k 1 file.txt full-sig >/dev/full",
                   2, "orvane verify: cannot write standard output"},

        // Bounded reads: endless and oversized inputs are refused after their bound (timeout: a
        // guard against a tool that reads them to the end, not a measure).
        MisuseCase{"MaterialIsDevZero", "timeout 60 \"$tool\" sign -m /dev/zero -k 1 -o zero-sig file.txt", 2,
                   "/dev/zero: more than 135164 bytes: not a key material file"},
        MisuseCase{"MaterialOfTheLargestSize",
                   "head -c 135164 /dev/zero >largest.okm && orvane pubkey -m largest.okm -k 1", 2,
                   "largest.okm: not a key material file: wrong magic"},
        MisuseCase{"PrivateKeyIsDevZero",
                   "timeout 60 \"$tool\" wrap --key1 /dev/zero --key2 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key2.pem' -o zero.okm",
                   2, "/dev/zero: more than 65536 bytes: not a private key"},
        MisuseCase{"PrivateKeyOneBytePastTheBound",
                   "head -c 65537 /dev/zero >big.pem && orvane wrap --key1 big.pem --key2 big.pem -o big.okm",
                   2, "big.pem: more than 65536 bytes"},
        MisuseCase{
            "PrivateKeyAtTheBound",
            "head -c 65536 /dev/zero >bound.pem && orvane wrap --key1 bound.pem --key2 bound.pem -o b.okm", 2,
            "bound.pem: not an RSA private key"},
        MisuseCase{"SignatureIsDevZero",
                   "timeout 60 \"$tool\" verify -m material.okm -k 1 file.txt /dev/zero", 1,
                   "not valid: /dev/zero is not a signature of file.txt by key 1"},

        // keygen writes nothing unless it can write everything.
        MisuseCase{"KeygenMaterialFolderMissing",
                   "mkdir pems-kept && orvane keygen -o no-such-folder/k.okm --pem-dir pems-kept", 2,
                   "cannot create a temporary file for no-such-folder/k.okm",
                   "test -d pems-kept && test -z \"$(ls -A pems-kept)\""},
        MisuseCase{"KeygenCreatesNoFolderOnFailure",
                   "orvane keygen -o no-such-folder/k.okm --pem-dir pems-new", 2, "no-such-folder/k.okm",
                   "! test -e pems-new"},
        MisuseCase{
            "KeygenKeepsAnExistingPem",
            "mkdir pems-old && echo keep >pems-old/key2.pem && orvane keygen -o old.okm --pem-dir pems-old",
            2, "pems-old/key2.pem: exists; keygen replaces private key files only with --force",
            "grep -qx keep pems-old/key2.pem && ! test -e pems-old/key1.pem && ! test -e old.okm"},
        // Key material is replaced only with --force; a dangling link is an existing name too.
        MisuseCase{"KeygenKeepsExistingMaterial", "echo keep >kept1.okm && orvane keygen -o kept1.okm", 2,
                   "kept1.okm: exists; keygen replaces key material only with --force",
                   "grep -qx keep kept1.okm"},
        MisuseCase{"KeygenKeepsADanglingLink", "ln -s nowhere kept2.okm && orvane keygen -o kept2.okm", 2,
                   "kept2.okm: exists", "test -L kept2.okm && ! test -e nowhere"},
        MisuseCase{"WrapKeepsExistingMaterial",
                   "cp material.okm kept3.okm && orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key2.pem' --key2 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key1.pem' -o kept3.okm --passphrase-file pass.txt",
                   2, "kept3.okm: exists; wrap replaces key material only with --force",
                   "cmp kept3.okm material.okm"},
        // The passphrase file is an input like any other.
        MisuseCase{"KeygenOverItsPassphraseFile",
                   "cp pass.txt pp1.txt && orvane keygen -o pp1.txt --force --passphrase-file pp1.txt", 2,
                   "-o pp1.txt is the same file as --passphrase-file pp1.txt", "cmp pp1.txt pass.txt"},
        MisuseCase{"KeygenPemOverItsPassphraseFile",
                   "mkdir -p pp-pems && cp pass.txt pp-pems/key2.pem && "
                   "orvane keygen -o pp2.okm --pem-dir pp-pems --force --passphrase-file pp-pems/key2.pem",
                   2, "-o pp-pems/key2.pem is the same file as --passphrase-file pp-pems/key2.pem",
                   "cmp pp-pems/key2.pem pass.txt && ! test -e pp2.okm"},
        MisuseCase{
            "SignatureOverThePassphraseFile",
            WrapProtected("pp3.okm") +
                " && cp pass.txt pp3.txt && orvane sign -m pp3.okm --passphrase-file pp3.txt -k 1 -o pp3.txt "
                "file.txt",
            2, "-o pp3.txt is the same file as --passphrase-file pp3.txt", "cmp pp3.txt pass.txt"},
        // A passphrase given for material that has none: refused, so that nobody believes it protected.
        MisuseCase{"PassphraseFileForUnprotectedMaterial",
                   "orvane sign -m material.okm --passphrase-file pass.txt -k 1 -o unused-sig file.txt", 2,
                   "material.okm: has no passphrase (format version 1), yet --passphrase-file gives one",
                   "! test -e unused-sig"},
        MisuseCase{"PassphraseFdForUnprotectedMaterial",
                   "orvane verify -m material.okm --passphrase-fd 3 -k 1 file.txt sig-expected 3<pass.txt", 2,
                   "material.okm: has no passphrase (format version 1), yet --passphrase-fd gives one"},
        MisuseCase{"PubkeyPassphraseForUnprotectedMaterial",
                   "orvane pubkey -m material.okm --passphrase-fd 0 -k 1 <pass.txt", 2,
                   "'orvane passwd -m material.okm'"},
        MisuseCase{"JwksPassphraseForUnprotectedMaterial",
                   "orvane jwks -m material.okm --passphrase-file pass.txt", 2,
                   "material.okm: has no passphrase"}),
    [](const auto& row) { return row.param.name; });

struct OutputCase {
  std::string name;
  std::string command;  // a shell line that must succeed; "orvane" is the tool
  std::string check;    // a shell line that must succeed afterwards
  bool needs_root = false;
};

class ToolOutputTest : public ToolTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ToolOutputTest, GoesWhereTheOutputRulesSay) {
  if (GetParam().needs_root && geteuid() != 0) {
    GTEST_SKIP() << "mknod needs root";
  }
  const RunResult result = RunShell(GetParam().command);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(RunShell(GetParam().check).exit_code, 0) << GetParam().check;
}

// The signature file sig-expected holds the signature of file.txt by key 1, made by OpenSSL.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ToolOutputTest,
    ::testing::Values(
        OutputCase{"SignatureToADevice",
                   "mknod -m 666 null-dev2 c 1 3 && orvane sign -m material.okm -k 1 -o null-dev2 file.txt",
                   "test -c null-dev2", true},
        OutputCase{"SignatureToALinkToADevice",
                   "mknod -m 666 null-dev3 c 1 3 && ln -s null-dev3 null-link && "
                   "orvane sign -m material.okm -k 1 -o null-link file.txt",
                   "test -L null-link && test -c null-dev3", true},
        OutputCase{"PublicKeyToADevice",
                   "mknod -m 666 null-dev4 c 1 3 && orvane pubkey -m material.okm -k 1 -o null-dev4",
                   "test -c null-dev4", true},
        OutputCase{"SignatureToAFifo",
                   "mkfifo sig-fifo && { timeout 60 cat sig-fifo >sig-from-fifo & } && "
                   "orvane sign -m material.okm -k 1 -o sig-fifo file.txt && wait",
                   "test -p sig-fifo && cmp sig-from-fifo sig-expected"},
        OutputCase{"SignatureToALinkToARegularFile",
                   "echo old >sig-target && ln -s sig-target sig-link && "
                   "orvane sign -m material.okm -k 1 -o sig-link file.txt",
                   "! test -L sig-link && cmp sig-link sig-expected && grep -qx old sig-target"},
        // A link through /proc/self/fd names an open descriptor, as /dev/stdout does: the file behind it
        // is written, the link stays.
        OutputCase{"PublicKeyToAnOpenDescriptor",
                   "ln -s /proc/self/fd/1 stdout-link && orvane pubkey -m material.okm -k 1 -o stdout-link "
                   ">pub-fd.pem",
                   "test -L stdout-link && grep -q 'BEGIN PUBLIC KEY' pub-fd.pem"},
        // Appended, never truncated: what the descriptor's owner wrote before stays.
        OutputCase{"PublicKeyAppendedToAnOpenDescriptor",
                   "{ echo first; orvane pubkey -m material.okm -k 1 -o /dev/stdout; } >appended.pem",
                   "head -1 appended.pem | grep -qx first && grep -q 'BEGIN PUBLIC KEY' appended.pem"},
        // New public files get 0666 less the umask, never more.
        OutputCase{"SignatureModeIs0666LessTheUmask",
                   "umask 027 && orvane sign -m material.okm -k 1 -o mode027.sig file.txt",
                   "test \"$(stat -c %a mode027.sig)\" = 640"},
        OutputCase{"PublicKeyModeIs0666LessTheUmask",
                   "umask 002 && orvane pubkey -m material.okm -k 1 -o mode002.pem && umask 022 && "
                   "orvane jwks -m material.okm -o mode022.json",
                   "test \"$(stat -c %a mode002.pem)\" = 664 && test \"$(stat -c %a mode022.json)\" = 644"},
        OutputCase{"PublicKeyToStandardOutputByDash", "orvane pubkey -m material.okm -k 1 -o - >pub-dash.pem",
                   "grep -q 'BEGIN PUBLIC KEY' pub-dash.pem"},
        OutputCase{
            "StaleTemporaryFilesOfDeadRunsAreRemoved",
            "touch stale.sig.orvane-tmp-999999999-abcdef stale.sig.orvane-tmp-1-abcdef && "
            "orvane sign -m material.okm -k 1 -o stale.sig file.txt",
            "! test -e stale.sig.orvane-tmp-999999999-abcdef && test -e stale.sig.orvane-tmp-1-abcdef"},
        OutputCase{"KeygenReplacesPemsWithForce",
                   "mkdir pems-force && echo old >pems-force/key1.pem && "
                   "orvane keygen -o force.okm --pem-dir pems-force --force",
                   "! grep -qx old pems-force/key1.pem && openssl pkey -in pems-force/key1.pem -noout"}),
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
                   "cp material.okm d2.okm && flip_byte d2.okm 300 && orvane jwks -m d2.okm", 2,
                   "d2.okm: damaged"},
        // A typ that is not UTF-8 is the command line's fault, not the key material's.
        MisuseCase{
            "TypNotUtf8",
            "orvane sign -m material.okm -k 1 --format jws --typ \"$(printf '\\377')\" -o typ.jws file.txt",
            2, "orvane sign: --typ: typ: is not UTF-8", "test ! -e typ.jws"},
        MisuseCase{"PublicKeyAndMaterial", "orvane verify -m material.okm --pubkey pub1.pem file.txt sig1", 2,
                   "-m excludes --pubkey"},
        MisuseCase{"PublicKeyWithKeyNumber", "orvane verify --pubkey pub1.pem -k 1 file.txt sig1", 2,
                   "-k names a key of -m"},
        MisuseCase{"NoKeyAtAll", "orvane verify file.txt sig1", 2, "give the keys with one of -m, --pubkey"},
        MisuseCase{"RawWithASetOfTwo",
                   "orvane jwks -m material.okm -o set.json && orvane verify --jwks set.json file.txt sig1",
                   2, "holds 2 keys; a raw signature does not say which"},
        MisuseCase{"PrivateKeyAsPublicKey",
                   "orvane verify --pubkey '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key1.pem' file.txt sig1",
                   2, "test_only_rsa2048_key1.pem: pem: not an RSA public key"},
        MisuseCase{"JwtWithoutSubcommand", "orvane jwt", 2, "orvane jwt: missing subcommand: sign or verify"},
        MisuseCase{
            "JwtBadDuration",
            "echo '{}' >c.json && orvane jwt sign -m material.okm -k 1 --expires-in 1w -o week.jwt c.json", 2,
            "--expires-in 1w: not a duration", "test ! -e week.jwt"},
        MisuseCase{"JwtClaimsNotAnObject",
                   "echo '[]' >c.json && orvane jwt sign -m material.okm -k 1 -o array.jwt c.json", 2,
                   "c.json: claims: not a JSON object", "test ! -e array.jwt"},
        MisuseCase{"JwtExpClaimAndOption",
                   "echo '{\"exp\":1}' >c.json && orvane jwt sign -m material.okm -k 1 --expires-in 1h -o "
                   "t.jwt c.json",
                   2, "expires_in: the claims already have \"exp\""},
        MisuseCase{"JwtNegativeLeeway", "orvane jwt verify -m material.okm --leeway -1 file.txt", 2,
                   "--leeway -1: must not be negative"}),
    [](const auto& row) { return row.param.name; });

// Verifying with the public key alone, raw signatures and JWS, and JWTs with their claims.
TEST_F(ToolTest, PublicKeysAndJwtsVerifyAndNameTheReason) {
  ASSERT_EQ(Run("pubkey -m material.okm -k 1 -o pub1.pem").exit_code, 0);
  ASSERT_EQ(RunShell("openssl pkey -pubin -in pub1.pem -outform DER -out pub1.der && "
                     "orvane pubkey -m material.okm -k 1 --format jwk -o pub1.jwk && orvane jwks -m "
                     "material.okm -o set.json && "
                     "orvane sign -m material.okm -k 1 -o sig1 file.txt >/dev/null && "
                     "orvane sign -m material.okm -k 1 --format jws -o t.jws file.txt >/dev/null && "
                     "printf '{\"keys\":[%s]}' \"$(cat pub1.jwk)\" >one.json")
                .exit_code,
            0);
  for (const std::string key :
       {"--pubkey pub1.pem", "--pubkey pub1.der", "--jwk pub1.jwk", "--jwks one.json"}) {
    SCOPED_TRACE(key);
    const RunResult raw = Run("verify " + key + " file.txt sig1 file.txt sig-expected");
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(raw.out.find("Modulus:"), std::string::npos);  // no key material, no dump
    EXPECT_EQ(Run("verify " + key + " sig1 file.txt").exit_code, 1);
    const RunResult jws = Run("verify " + key + " --format jws -o payload.out t.jws");
    EXPECT_EQ(jws.exit_code, 0) << jws.err;
    EXPECT_EQ(Slurp(dir_ / "payload.out"), "the file to sign\n");
  }
  EXPECT_EQ(Run("verify --jwks set.json --format jws t.jws").exit_code, 0);
  const RunResult by_key2 = Run("verify --pubkey pub1.pem --format jws t.jws");
  EXPECT_TRUE(by_key2.out.starts_with("valid: t.jws is a JWS by the key in pub1.pem")) << by_key2.out;

  // JWTs: made by the tool, checked with the material and with the public key.
  WriteText(dir_ / "claims.json", R"({"sub":"alice","iss":"orvane-test","aud":["api","web"]})");
  const RunResult signed_jwt = Run("jwt sign -m material.okm -k 1 --expires-in 10m -o t.jwt claims.json");
  ASSERT_EQ(signed_jwt.exit_code, 0) << signed_jwt.err;
  EXPECT_EQ(signed_jwt.out, "wrote the JWT of claims.json by key 1 to t.jwt\n");  // no dump without --dump
  EXPECT_TRUE(
      Run("jwt sign -m material.okm -k 1 --dump -o dumped.jwt claims.json").out.starts_with("Modulus:\n"));
  ASSERT_EQ(Run("jwt sign -m material.okm -k 1 --expires-in -1s -o old.jwt claims.json").exit_code, 0);
  ASSERT_EQ(
      Run("jwt sign -m material.okm -k 2 --not-before 1h --typ at+jwt -o later.jwt claims.json").exit_code,
      0);
  const struct {
    std::string arguments;
    int exit_code;
    std::string err;
  } cases[] = {
      {"-m material.okm --aud api --iss orvane-test t.jwt", 0, ""},
      {"--pubkey pub1.pem --aud web t.jwt", 0, ""},
      {"--jwks set.json --aud api --require sub --require iat --require exp t.jwt", 0, ""},
      {"-m material.okm -k 2 --aud api t.jwt", 1, "t.jwt: signature"},
      {"-m material.okm t.jwt", 1, R"(t.jwt: audience: aud ["api","web"], and no audience is expected)"},
      {"-m material.okm --aud other t.jwt", 1, R"(t.jwt: audience: aud ["api","web"] does not hold the expected "other")"},
      {"-m material.okm --aud api --iss someone t.jwt", 1, R"(t.jwt: issuer: iss "orvane-test" is not the expected "someone")"},
      {"-m material.okm --aud api --require nbf t.jwt", 1, "t.jwt: missing claim: nbf"},
      {"-m material.okm --aud api --typ at+jwt t.jwt", 1, R"(t.jwt: type: typ "JWT" is not the expected "at+jwt")"},
      {"-m material.okm --aud api old.jwt", 1, "old.jwt: expired: exp "},
      {"-m material.okm --aud api --leeway 1m old.jwt", 0, ""},
      {"-m material.okm --aud api later.jwt", 1, "later.jwt: not yet valid: nbf "},
      {"-m material.okm --aud api --leeway 2h --typ application/AT+JWT later.jwt", 0, ""},
      {"--pubkey pub1.pem --aud api later.jwt", 1, "later.jwt: signature"},
      {"--jwks one.json --aud api later.jwt", 1, "later.jwt: signature: unknown kid"},
      {"-m material.okm --aud api file.txt", 1, "file.txt: malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunResult verify = Run("jwt verify " + c.arguments);
    EXPECT_EQ(verify.exit_code, c.exit_code) << verify.err;
    // The times of "exp" and "nbf" are the clock's: those lines are compared up to them.
    const std::string expected = c.err.empty() ? "" : "orvane jwt verify: not valid: " + c.err;
    EXPECT_EQ(verify.err.substr(0, expected.size()), expected);
    EXPECT_EQ(verify.err.find('\n'), c.err.empty() ? std::string::npos : verify.err.size() - 1) << verify.err;
    if (!c.err.ends_with(' ')) {
      EXPECT_EQ(verify.err, c.err.empty() ? "" : expected + "\n");
    }
  }
  const RunResult claims = Run("jwt verify --pubkey pub1.pem --aud api -o - t.jwt");
  ASSERT_EQ(claims.exit_code, 0);
  const auto parsed = nlohmann::json::parse(claims.out);
  EXPECT_EQ(parsed["sub"], "alice");
  EXPECT_EQ(parsed["exp"].get<std::int64_t>() - parsed["iat"].get<std::int64_t>(), 600);
}

// A damaged key 1 does not stop key 2's tokens, and its failure names the key and the file; the same
// key in both slots is reported as both.
TEST_F(ToolTest, JwsKeysAreNamedWhenDamagedOrRepeated) {
  KeyMaterial damaged = WrapKeyMaterial(TestKey1(), TestKey2());
  (*damaged.key1_record)[100] ^= 1;
  damaged.Save(dir_ / "damaged1.okm");
  WrapKeyMaterial(TestKey1(), TestKey1()).Save(dir_ / "same.okm");
  ASSERT_EQ(Run("sign -m material.okm -k 2 --format jws -o two.jws file.txt").exit_code, 0);
  ASSERT_EQ(Run("sign -m material.okm -k 1 --format jws -o one.jws file.txt").exit_code, 0);
  const RunResult two = Run("verify -m damaged1.okm --format jws two.jws");
  EXPECT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(two.out, "valid: two.jws is a JWS by key 2\n");
  const RunResult one = Run("verify -m damaged1.okm --format jws one.jws");
  EXPECT_EQ(one.exit_code, 2);
  EXPECT_TRUE(one.err.starts_with("orvane verify: damaged1.okm: key 1 cannot be loaded: ")) << one.err;
  EXPECT_EQ(Run("verify -m same.okm --format jws one.jws").out,
            "valid: one.jws is a JWS by key 1 and key 2 (the same key)\n");
  EXPECT_EQ(Run("verify -m same.okm -k 2 --format jws one.jws").out, "valid: one.jws is a JWS by key 2\n");
}

}  // namespace
}  // namespace Orvane::testing
