// SPDX-License-Identifier: Apache-2.0
// The orvane tool, run as a separate program: signing and verifying, its keys, its texts, JOSE.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <nlohmann/json.hpp>

#include "jose/base64url.hpp"
#include "test_support.hpp"
#include "tool_test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

// For each key the signature is checked three ways: byte for byte against OpenSslSign with the
// same private key, by the openssl command with the exported public key, and by the tool's own
// verify. The byte comparison works because PKCS#1 v1.5 signatures are deterministic: the same key
// and file give the same bytes on every run.
TEST_F(ToolTest, SignaturesAreTheKeysOwnAndVerifyWithOpenSsl) {
  const auto file = ReadFile((dir_ / "file.txt").string());
  for (const int key_no : {1, 2}) {
    const std::string k = std::to_string(key_no);
    const auto pem = TestData("test_only_rsa2048_key" + k + ".pem");
    // Later steps read sig1 or sig2 from the shared directory, so a failed run has to end the test
    // here.
    const RunResult sign = Run("sign -m material.okm -k " + k + " -o sig" + k + " file.txt");
    ASSERT_EQ(sign.exit_code, 0) << sign.err;
    EXPECT_EQ(sign.out, "wrote the signature of file.txt by key " + k + " to sig" + k + "\n")
        << "the library's dump only with --dump";
    EXPECT_EQ(ReadFile((dir_ / ("sig" + k)).string()), OpenSslSign(pem, file));

    // The operand "-" makes the tool read standard input; the bytes are the same, so the signature
    // must equal the one made from the named file.
    ASSERT_EQ(
        RunShell("orvane sign -m material.okm -k " + k + " -o stdin-sig" + k + " - <file.txt").exit_code, 0);
    EXPECT_EQ(ReadFile((dir_ / ("stdin-sig" + k)).string()), OpenSslSign(pem, file));

    // openssl gets just the exported public key, so its verdict also shows that pubkey exported
    // the partner of the key that signed.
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

// Counts matches by their start, overlapping ones included: the search resumes one character after
// the last hit, so "aa" is found twice in "aaa". "valid: " would also match inside "not valid: ",
// so the callers below apply it to standard output, where the tool puts the good pairs.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(ToolTest, SeveralFilesAreSignedAndVerifiedThroughOneKeyLoad) {
  // Sizes around the tool's 256 KiB read buffer, and an empty file.
  std::filesystem::create_directories(dir_ / "batch" / "in" / "sub");
  // With several operands, -o names a folder that has to exist here beforehand. Each signature
  // lands in it under the operand's last path component plus ".sig", so in/sub/past-two-buffers
  // becomes sigs/past-two-buffers.sig and the subfolder is dropped.
  std::filesystem::create_directory(dir_ / "batch" / "sigs");
  // The sizes are 0, 262144 and 524289 bytes: no read with data, exactly one full buffer, and two
  // full buffers followed by a single byte.
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"in/empty", 0}, {"in/one-buffer", 256 * 1024}, {"in/sub/past-two-buffers", 2 * 256 * 1024 + 1}};
  std::string operands;
  for (const auto& [name, size] : files) {
    std::string bytes(size, '\0');
    // i * 7 alone repeats every 256 bytes and would make all full buffers equal. The i / 251 term
    // breaks that: byte 0 is 0 while byte 262144 is 1044 mod 256 = 20. A buffer that is repeated,
    // skipped or swapped therefore changes the signature.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    WriteText(dir_ / "batch" / name, bytes);
    operands += " " + name;
  }
  // Each RunShell starts again in the test directory, so the cd lasts for this one line and the
  // material is reached through "..".
  const RunResult sign =
      RunShell("cd batch && orvane sign -m ../material.okm -k 2 --dump -o sigs" + operands);
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_TRUE(sign.out.starts_with("Modulus:\n")) << sign.out;
  EXPECT_EQ(Count(sign.out, "Modulus:\n"), 1u) << "one key load, one dump";

  std::string pairs;
  // The files are visited in the order they were signed, and the operands for verify are built as
  // alternating file and signature names.
  for (const auto& [name, size] : files) {
    const std::string base = std::filesystem::path(name).filename().string();
    EXPECT_EQ(ReadFile((dir_ / "batch" / "sigs" / (base + ".sig")).string()),
              OpenSslSign(TestKey2(), ReadFile((dir_ / "batch" / name).string())))
        << name;
    pairs += " " + name + " sigs/" + base + ".sig";
  }
  const RunResult verify = RunShell("cd batch && orvane verify -m ../material.okm -k 2 --dump" + pairs);
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  // A second "Modulus:" would mean that the key was loaded again for a later pair.
  EXPECT_EQ(Count(verify.out, "Modulus:\n"), 1u);
  EXPECT_EQ(Count(verify.out, "valid: "), files.size());

  // Two of three pairs swapped: exit status 1 and one line for each of them.
  const RunResult mixed = RunShell(
      "cd batch && orvane verify -m ../material.okm -k 2 in/empty sigs/one-buffer.sig "
      "in/one-buffer sigs/one-buffer.sig in/sub/past-two-buffers sigs/empty.sig");
  EXPECT_EQ(mixed.exit_code, 1);
  // Exact equality also fixes the order: failures follow the order of the operands, and the first
  // bad pair does not stop the run, since the good second pair is still reported on standard
  // output.
  EXPECT_EQ(
      mixed.err,
      "orvane verify: not valid: sigs/one-buffer.sig is not a signature of in/empty by key 2\n"
      "orvane verify: not valid: sigs/empty.sig is not a signature of in/sub/past-two-buffers by key 2\n");
  EXPECT_EQ(Count(mixed.out, "valid: sigs/one-buffer.sig is a signature of in/one-buffer"), 1u);
}

// Runs a shell line in the test directory and measures the largest resident set of its processes.
struct Measured {
  // This is -1 when the child could not be started or waited for, or was ended by a signal.
  int exit_code;
  // Linux counts ru_maxrss in KiB. It is the peak of the largest single process among the shell
  // and the children it waited for, not their sum.
  long max_resident_kib;
};

// Uses fork and wait4 instead of std::system because wait4 also returns the resource usage of this
// one child. Unlike the fixture's RunShell, the function defined here does not apply
// $ORVANE_TOOL_WRAPPER, so a wrapper's own memory does not enter the figure.
Measured RunMeasured(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() +
                           "' && tool='" ORVANE_TOOL "' && orvane() { \"$tool\" \"$@\"; }; " + command +
                           " >/dev/null 2>&1";
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    // Reached when the shell could not be started. _exit skips the exit handlers and the flushing
    // of stdio buffers that the child inherited, which would otherwise print the test's pending
    // output twice; 127 is the shell's own status for a command it cannot run.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // The memory figure of 0 would pass an upper bound, so callers must check the exit code as well.
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

TEST_F(ToolTest, MemoryStaysFlatWhateverTheInputSize) {
  // 256 MiB inputs (sparse files and a pipe): a tool that reads one whole holds all of it; a streaming
  // one needs about 8 MiB (about 48 MiB under AddressSanitizer). The figure also counts the test
  // process, which the shell is forked from, hence the generous bound.
  constexpr long kBoundKib = 128 * 1024;
  // The bound is half of the 262144 KiB that each input measures, so holding one whole exceeds it.
  // Sparse files read as zeros, which is why pipe.bin has the same bytes as the /dev/zero pipe and
  // its signature must verify.
  const struct {
    std::string name;
    std::string command;
    // The commands are joined by &&, so 0 means that every step worked; 1 is what verify returns
    // for a signature that is not valid, which is what an oversized one must be.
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
  // The directory is shared by the whole suite, so the large inputs are removed now instead of at
  // its end.
  for (const char* name : {"sparse.bin", "pipe.bin", "huge.sig"}) std::filesystem::remove(dir_ / name);
}

// Output is compared whole with openssl's: one extra line on standard output, such as a dump or a
// "wrote" message, would spoil a redirected PEM.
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
  // Parsing and writing again must give the same bytes, so nothing in the file is lost or
  // reordered on the way through KeyMaterial.
  EXPECT_EQ(KeyMaterial::Parse(bytes).Serialize(), bytes);
  // The first element spells out the pair type, because the list's element type cannot be deduced
  // from the braced ones that follow.
  for (const auto& [name, mode] : {std::pair<std::string, unsigned>{"generated.okm", 0600u},
                                   {"pems", 0700u},
                                   {"pems/key1.pem", 0600u},
                                   {"pems/key2.pem", 0600u}}) {
    // The word struct is needed: the function stat has the same name and hides the type.
    struct stat info {};
    ASSERT_EQ(stat((dir_ / name).c_str(), &info), 0) << name;
    // The mask keeps the permission bits and drops the file type, which st_mode also holds and
    // which differs between the folder and the files.
    EXPECT_EQ(info.st_mode & 0777, mode) << name;
  }
  // The generated key differs on each run, so there is no stored expectation. Signing with the
  // material and with the exported PEM must agree, which shows that both hold the same key 2.
  ASSERT_EQ(Run("sign -m generated.okm -k 2 -o generated-sig file.txt").exit_code, 0);
  EXPECT_EQ(ReadFile((dir_ / "generated-sig").string()),
            OpenSslSign(ReadFile((dir_ / "pems/key2.pem").string()), ReadFile((dir_ / "file.txt").string())));
}

TEST_F(ToolTest, HelpAndVersion) {
  // None of these calls gives the options a command needs for its work, so help has to be answered
  // before the arguments are checked.
  for (const std::string arguments : {"--help", "sign --help", "verify -h", "keygen --help", "wrap --help",
                                      "pubkey --help", "passwd --help", "info --help"}) {
    const RunResult help = Run(arguments);
    EXPECT_EQ(help.exit_code, 0) << arguments;
    EXPECT_NE(help.out.find("usage: orvane"), std::string::npos) << arguments;
  }
  EXPECT_EQ(Run("--version").out, "orvane " ORVANE_VERSION "\n");
}

TEST_F(ToolTest, InfoPrintsTheLibrarysOwnTexts) {
  // The expected text comes from the library linked into this test. Tool and test must therefore
  // come from the same build, or the build stamps differ.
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
  // The same two keys as in material.okm, wrapped inside the test process. The library's exports
  // of this object give the text that the tool must print, apart from the final newline.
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
  // The kid in the token's header has to equal the one in the published JWK, since that is how a
  // verifier finds the key in a set.
  const std::string kid = nlohmann::json::parse(ExportPublicKeyJwk(material, 2))["kid"];
  // The header is compared as text, with its member order and without spaces, because a JWS
  // signature covers the encoded bytes and not the parsed JSON. Another order would be the same
  // JSON but a different token.
  const std::string signing_input =
      Base64Url::Encode(Bytes(R"({"alg":"RS256","kid":")" + kid + R"(","typ":"JWT"})")) + "." +
      Base64Url::Encode(Bytes("the file to sign\n"));
  // The signature is made over "header.payload" in its encoded form, then encoded itself and
  // appended as the third part.
  EXPECT_EQ(token, signing_input + "." + Base64Url::Encode(OpenSslSign(key2, Bytes(signing_input))) + "\n");

  // No -k is given, so the tool has to find the key from the token and name it. The file's final
  // newline must not count as part of the token.
  const RunResult verify = Run("verify -m material.okm --format jws -o payload.out token.jws");
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out, "valid: token.jws is a JWS by key 2\n");
  EXPECT_EQ(Slurp(dir_ / "payload.out"), "the file to sign\n");
  EXPECT_EQ(Run("verify -m material.okm --format jws -k 2 - <token.jws").exit_code, 0);
  // Forcing key 1 on a token of key 2 must be reported as a failed signature with status 1, not as
  // a usage error.
  const RunResult other_key = Run("verify -m material.okm --format jws -k 1 token.jws");
  EXPECT_EQ(other_key.exit_code, 1);
  EXPECT_EQ(other_key.err, "orvane verify: not valid: token.jws is not an RS256 JWS by key 1: signature\n");
}

// `key` as an unencrypted PKCS#8 PEM.
std::string PemOf(EVP_PKEY* key) {
  // The memory BIO owns the text written into it and is released when the function returns.
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // A null cipher is what leaves the PEM unencrypted; the passphrase arguments then have no
  // effect.
  EXPECT_EQ(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating zero. The returned
  // string is therefore built with the explicit size, and it copies the bytes before the BIO is
  // freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(size)};
}

// Test key 1 with its public exponent `e` (when not 0) and its private exponent plus `d_offset`:
// keys that OpenSSL decodes but that can never sign or verify.
std::string AlteredTestKey1(unsigned e, unsigned d_offset) {
  const EvpPkeyPtr original = DecodeKey(TestKey1());
  // All eight numbers of a two-prime key are carried over. The CRT values stay as they were, so a
  // changed D no longer matches them: D + 2 leaves DP + 2 modulo p - 1 instead of DP.
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                         OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  // The builder keeps pointers to the numbers pushed into it until OSSL_PARAM_BLD_to_param runs,
  // so this vector has to own them at least until then.
  std::vector<BnPtr> values;
  const std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                              OSSL_PARAM_BLD_free);
  for (const char* name : names) {
    // Starting from null makes EVP_PKEY_get_bn_param allocate a new number, which the vector takes
    // over on success.
    BIGNUM* value = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(original.get(), name, &value), 1) << name;
    values.emplace_back(value);
    // string_view compares the characters, not the pointers. The number is changed in place before
    // it is pushed, because the builder records its size at that moment.
    if (name == std::string_view(OSSL_PKEY_PARAM_RSA_E) && e != 0) BN_set_word(value, e);
    if (name == std::string_view(OSSL_PKEY_PARAM_RSA_D)) BN_add_word(value, d_offset);
    OSSL_PARAM_BLD_push_BN(build.get(), name, value);
  }
  const std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                       OSSL_PARAM_free);
  // The altered numbers contradict each other on purpose; the test depends on EVP_PKEY_fromdata
  // accepting them as given, so that the refusal is left to the tool.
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
  // The rows cover a bad exponent, a D that contradicts the CRT values, a wrong modulus size, and
  // an exponent that is too long: 16777217 is 2^24 + 1, one more bit than three bytes hold.
  const struct {
    // Used for both the PEM written and the .okm asked for, so each row has its own files and a
    // leftover cannot hide a failure.
    std::string name;
    std::string pem;
    // Compared as the start of the message after the file name; more detail may follow on the same
    // line.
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
    // Status 2 stands for a command that could not do its work, as opposed to the 1 that verify
    // gives for a signature that does not match.
    EXPECT_EQ(wrap.exit_code, 2) << row.name;
    EXPECT_TRUE(wrap.err.starts_with("orvane wrap: " + row.name + ".pem: " + row.expected_error)) << wrap.err;
    EXPECT_EQ(std::count(wrap.err.begin(), wrap.err.end(), '\n'), 1) << wrap.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / (row.name + ".okm"))) << row.name;
  }
}

// Verifying with the public key alone, raw signatures and JWS, and JWTs with their claims.
TEST_F(ToolTest, PublicKeysAndJwtsVerifyAndNameTheReason) {
  ASSERT_EQ(Run("pubkey -m material.okm -k 1 -o pub1.pem").exit_code, 0);
  // Everything the later checks read is made in one && chain, so any failing step stops the test
  // here. one.json is a set holding key 1 alone, built by hand because jwks writes both keys.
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
    // The two pairs hold a signature made by the tool and one made by OpenSSL in the fixture; both
    // have to pass with each form of the public key.
    const RunResult raw = Run("verify " + key + " file.txt sig1 file.txt sig-expected");
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(raw.out.find("Modulus:"), std::string::npos);  // no key material, no dump
    // The operands are swapped: the text file is far too short to be a signature, and that still
    // counts as "not valid" and not as an error.
    EXPECT_EQ(Run("verify " + key + " sig1 file.txt").exit_code, 1);
    const RunResult jws = Run("verify " + key + " --format jws -o payload.out t.jws");
    EXPECT_EQ(jws.exit_code, 0) << jws.err;
    EXPECT_EQ(Slurp(dir_ / "payload.out"), "the file to sign\n");
  }
  EXPECT_EQ(Run("verify --jwks set.json --format jws t.jws").exit_code, 0);
  // With a bare public key there is no key number to report, so the message names the file the key
  // came from.
  const RunResult by_key2 = Run("verify --pubkey pub1.pem --format jws t.jws");
  EXPECT_TRUE(by_key2.out.starts_with("valid: t.jws is a JWS by the key in pub1.pem")) << by_key2.out;

  // JWTs: made by the tool, checked with the material and with the public key.
  WriteText(dir_ / "claims.json", R"({"sub":"alice","iss":"orvane-test","aud":["api","web"]})");
  const RunResult signed_jwt = Run("jwt sign -m material.okm -k 1 --expires-in 10m -o t.jwt claims.json");
  ASSERT_EQ(signed_jwt.exit_code, 0) << signed_jwt.err;
  EXPECT_EQ(signed_jwt.out, "wrote the JWT of claims.json by key 1 to t.jwt\n");  // no dump without --dump
  EXPECT_TRUE(
      Run("jwt sign -m material.okm -k 1 --dump -o dumped.jwt claims.json").out.starts_with("Modulus:\n"));
  // A negative lifetime puts exp one second into the past, giving an expired token without any
  // waiting.
  ASSERT_EQ(Run("jwt sign -m material.okm -k 1 --expires-in -1s -o old.jwt claims.json").exit_code, 0);
  // This token is signed by key 2, starts in an hour and has another type, so one file serves the
  // rows on nbf, typ, a wrong key and an unknown kid.
  ASSERT_EQ(
      Run("jwt sign -m material.okm -k 2 --not-before 1h --typ at+jwt -o later.jwt claims.json").exit_code,
      0);
  // Some rows fix which reason wins: later.jwt against key 1 is both wrongly signed and too early,
  // and must be reported for its signature. The leeway rows bridge the gaps set above: 1m covers
  // the second since expiry and 2h the hour until nbf. The typ row shows that letter case and an
  // "application/" prefix do not matter.
  const struct {
    std::string arguments;
    int exit_code;
    // The text after the common prefix; empty for a token that must pass. A trailing space marks a
    // message that goes on with a time that cannot be known beforehand.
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
    // For a passing row the expected text is empty and this comparison holds for any output; the
    // full comparison further down is what demands silence.
    EXPECT_EQ(verify.err.substr(0, expected.size()), expected);
    // The first newline must also be the last character, so a refusal is exactly one line, while a
    // passing row must print no newline at all.
    EXPECT_EQ(verify.err.find('\n'), c.err.empty() ? std::string::npos : verify.err.size() - 1) << verify.err;
    if (!c.err.ends_with(' ')) {
      EXPECT_EQ(verify.err, c.err.empty() ? "" : expected + "\n");
    }
  }
  // With "-o -" the claims go to standard output and have to be there alone, or the parse below
  // would throw.
  const RunResult claims = Run("jwt verify --pubkey pub1.pem --aud api -o - t.jwt");
  ASSERT_EQ(claims.exit_code, 0);
  const auto parsed = nlohmann::json::parse(claims.out);
  EXPECT_EQ(parsed["sub"], "alice");
  // The clock's value cancels out in the difference, leaving the 10m given at signing: 600
  // seconds. claims.json has neither claim; signing added both.
  EXPECT_EQ(parsed["exp"].get<std::int64_t>() - parsed["iat"].get<std::int64_t>(), 600);
}

// A damaged key 1 does not stop key 2's tokens, and its failure names the key and the file; the same
// key in both slots is reported as both.
TEST_F(ToolTest, JwsKeysAreNamedWhenDamagedOrRepeated) {
  // One bit of key 1's record is flipped in memory before saving, so the file keeps a valid form
  // and the damage shows when key 1 is loaded.
  KeyMaterial damaged = WrapKeyMaterial(TestKey1(), TestKey2());
  (*damaged.key1_record)[100] ^= 1;
  damaged.Save(dir_ / "damaged1.okm");
  WrapKeyMaterial(TestKey1(), TestKey1()).Save(dir_ / "same.okm");
  // Both tokens are signed with the intact material, so whatever goes wrong below comes from the
  // file used to verify.
  ASSERT_EQ(Run("sign -m material.okm -k 2 --format jws -o two.jws file.txt").exit_code, 0);
  ASSERT_EQ(Run("sign -m material.okm -k 1 --format jws -o one.jws file.txt").exit_code, 0);
  const RunResult two = Run("verify -m damaged1.okm --format jws two.jws");
  EXPECT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(two.out, "valid: two.jws is a JWS by key 2\n");
  const RunResult one = Run("verify -m damaged1.okm --format jws one.jws");
  // Status 2 and not 1: without its key the token cannot be judged, so calling it "not valid"
  // would be wrong.
  EXPECT_EQ(one.exit_code, 2);
  EXPECT_TRUE(one.err.starts_with("orvane verify: damaged1.okm: key 1 cannot be loaded: ")) << one.err;
  EXPECT_EQ(Run("verify -m same.okm --format jws one.jws").out,
            "valid: one.jws is a JWS by key 1 and key 2 (the same key)\n");
  // An explicit -k narrows the answer to that slot, although slot 1 holds the same key.
  EXPECT_EQ(Run("verify -m same.okm -k 2 --format jws one.jws").out, "valid: one.jws is a JWS by key 2\n");
}

}  // namespace
}  // namespace Orvane::testing
