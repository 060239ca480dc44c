// SPDX-License-Identifier: Apache-2.0
// Version-3 key material files, sealed by a TPM: a software TPM of the test's own (swtpm) seals and
// unseals; a second one with its own state stands in for another machine.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvane/orvane.hpp>

#include "swtpm.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Cause = KeyMaterialError::Cause;

// One software TPM and one set of wrapped keys serve the whole suite, as starting a TPM for each
// test would be slow. Its PCR values carry over from test to test, so tests that depend on PCR 16
// reset it first.
class TpmKeyMaterialTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string reason;
    // A TPM that cannot be started leaves the optional empty and puts the explanation in reason;
    // SetUp then decides what that means for each test.
    tpm_ = new std::optional<Swtpm>(Swtpm::Start(&reason));
    if (!*tpm_) reason_ = new std::string(reason);
    material_ = new KeyMaterial(WrapKeyMaterial(TestKey1(), TestKey2()));
  }
  static void TearDownTestSuite() {
    delete tpm_;
    delete reason_;
    delete material_;
    tpm_ = nullptr;
    reason_ = nullptr;
  }
  // Without a TPM a test is skipped, unless the environment demands interoperability runs, where a
  // silent skip would hide missing coverage. A fatal failure in SetUp also keeps the test body
  // from running.
  void SetUp() override {
    if (*tpm_) return;
    if (InteropRequired()) FAIL() << *reason_ << ", and ORVANE_REQUIRE_INTEROP=1";
    GTEST_SKIP() << *reason_;
  }

  // Dereferences the pointer and then the optional, so it is valid in test bodies, which SetUp
  // lets run when a TPM is there.
  static const Swtpm& Tpm() { return **tpm_; }
  static TpmOptions Options() { return {Tpm().Tcti()}; }
  static const KeyMaterial& Material() { return *material_; }

  // The error that reading `bytes` with `options` throws.
  static KeyMaterialError ReadError(const std::vector<std::uint8_t>& bytes, const TpmOptions& options) {
    // Any other exception type passes through and fails the test. When the file opens after all,
    // the failure is recorded and an error with an empty message is returned, so the caller's
    // checks can go on.
    try {
      (void)KeyMaterial::Parse(bytes, options);
    } catch (const KeyMaterialError& error) {
      return error;
    }
    ADD_FAILURE() << "the file was read";
    return KeyMaterialError("");
  }

  // The pointer is set for the whole suite; whether a TPM runs is told by the optional it points
  // to.
  static inline std::optional<Swtpm>* tpm_ = nullptr;
  // Stays null while a TPM runs, so it may be read only after finding the optional empty.
  static inline std::string* reason_ = nullptr;
  static inline KeyMaterial* material_ = nullptr;
};

// Compares the wrapped form field by field, which is stricter than comparing the keys: unsealing
// has to return the stored material itself and not a new wrapping of it.
void ExpectSameMaterial(const KeyMaterial& a, const KeyMaterial& b) {
  EXPECT_EQ(a.wrapped_words, b.wrapped_words);
  EXPECT_EQ(a.scramble_key, b.scramble_key);
  EXPECT_EQ(a.key1_record, b.key1_record);
  EXPECT_EQ(a.key2_record, b.key2_record);
}

// A file sealed without a policy opens through every reader: the explicit TPM, ORVANE_TPM_TCTI for
// Load(path), and the keys it gives sign as OpenSSL signs with the same private keys.
TEST_F(TpmKeyMaterialTest, SealedFileOpensOnItsTpmAndSigns) {
  const std::vector<std::uint8_t> file = Material().Serialize(Options());
  // ReadFormat gets no TPM options: version and PCR list can be read without unsealing.
  const KeyMaterialFormat format = KeyMaterial::ReadFormat(file);
  EXPECT_EQ(format.version, 3u);
  EXPECT_TRUE(format.pcrs.empty());
  ExpectSameMaterial(KeyMaterial::Parse(file, Options()), Material());
  // A TPM has few slots for loaded objects and sessions, so sealing and reading must each release
  // what they loaded.
  EXPECT_EQ(Tpm().HandlesInUse(), 0u);

  // The process id keeps test processes that run at the same time from sharing a file.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("orvane-v3-" + std::to_string(getpid()) + ".okm");
  Material().Save(path, Options());
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Load(path) takes no TPM options, so the environment is its way to this TPM. The variable is
  // removed again before the results are checked, so that it does not reach later tests.
  ASSERT_EQ(setenv("ORVANE_TPM_TCTI", Tpm().Tcti().c_str(), 1), 0);
  const KeyMaterial loaded = KeyMaterial::Load(path);
  // A passphrase given for a sealed file must be ignored and not cause a refusal.
  const KeyMaterial with_passphrase = KeyMaterial::Load(path, "a passphrase the file does not use");
  unsetenv("ORVANE_TPM_TCTI");
  std::filesystem::remove(path);
  ExpectSameMaterial(loaded, Material());
  ExpectSameMaterial(with_passphrase, Material());

  // Signature is constructed without any material and signs with what is installed here for the
  // process; the reset at the end of the test keeps these keys from later tests.
  InstallMaterial(loaded);
  const std::vector<std::uint8_t> data(100, 0x5a);
  Signature signature;
  for (const std::int32_t key_no : {1, 2}) {
    // Filled inside the lambda, because the captured text is thrown away. It stays empty if no
    // signature is made, so it is checked before it is dereferenced.
    std::optional<std::vector<std::uint8_t>> signed_data;
    (void)CapturedStdout([&] { signed_data = signature.Sign(data, key_no); });
    ASSERT_TRUE(signed_data);
    EXPECT_EQ(*signed_data, OpenSslSign(key_no == 1 ? TestKey1() : TestKey2(), data)) << "key " << key_no;
  }
  SetKeyMaterial(nullptr);
}

// Another machine's TPM, no TPM at all: each refusal says which, with its own cause, and leaves
// nothing in the TPM.
TEST_F(TpmKeyMaterialTest, AnotherTpmOrNoneIsNamed) {
  const std::vector<std::uint8_t> file = Material().Serialize(Options());
  std::string reason;
  const std::optional<Swtpm> other = Swtpm::Start(&reason);
  ASSERT_TRUE(other) << reason;
  // The file is intact and this TPM works, so the refusal can come only from the TPM being a
  // different one.
  const KeyMaterialError another = ReadError(file, {other->Tcti()});
  EXPECT_EQ(another.GetCause(), Cause::kTpm);
  EXPECT_NE(std::string(another.what()).find("bound to another TPM"), std::string::npos) << another.what();
  EXPECT_EQ(other->HandlesInUse(), 0u);

  const std::string nowhere = "swtpm:host=127.0.0.1,port=" + std::to_string(ClosedPort());
  const KeyMaterialError unreachable = ReadError(file, {nowhere});
  EXPECT_EQ(unreachable.GetCause(), Cause::kTpm);
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the text.
  EXPECT_EQ(std::string(unreachable.what()).rfind("cannot reach the TPM at " + nowhere, 0), 0u)
      << unreachable.what();
  // Sealing needs the TPM as much as reading does, and must fail with the same cause and wording.
  try {
    (void)Material().Serialize(TpmOptions{nowhere});
    ADD_FAILURE() << "sealed without a TPM";
  } catch (const KeyMaterialError& error) {
    EXPECT_EQ(error.GetCause(), Cause::kTpm);
    EXPECT_EQ(std::string(error.what()).rfind("cannot reach the TPM at " + nowhere, 0), 0u) << error.what();
  }
}

// PCR 16 (resettable) under the policy: an extend breaks it, naming the PCR; a reset restores it.
TEST_F(TpmKeyMaterialTest, PcrPolicyHoldsWhileThePcrKeepsItsValue) {
  // Another test may have left PCR 16 extended, so it is brought back to its start value before
  // that value goes into the policy.
  Tpm().ResetPcr(16);
  // PCR 23 is part of the policy but stays untouched, so the error below must name 16 alone.
  const std::vector<std::uint32_t> pcrs = {16, 23};
  const std::vector<std::uint8_t> file = Material().Serialize(Options(), pcrs);
  EXPECT_EQ(KeyMaterial::ReadFormat(file).pcrs, pcrs);
  ExpectSameMaterial(KeyMaterial::Parse(file, Options()), Material());

  // Extending replaces the value by a hash over the old value and new data, so it cannot simply be
  // set back; this PCR allows a reset.
  Tpm().ExtendPcr(16);
  const KeyMaterialError changed = ReadError(file, Options());
  EXPECT_EQ(changed.GetCause(), Cause::kTpm);
  EXPECT_STREQ(changed.what(), "PCR 16 no longer has the value the file was sealed under");
  EXPECT_EQ(Tpm().HandlesInUse(), 0u);

  Tpm().ResetPcr(16);
  // The same file opens again without being sealed anew: the policy depends on the PCR's present
  // value and not on what happened to it in between.
  ExpectSameMaterial(KeyMaterial::Parse(file, Options()), Material());
  EXPECT_EQ(Tpm().HandlesInUse(), 0u);
}

TEST_F(TpmKeyMaterialTest, PcrListsOutsideTheBankAreRefusedBeforeSealing) {
  // The lists break one rule each: 24 is past the last index, 23; 7 appears twice; and 16 stands
  // before 7. The accepted form is strictly ascending, as in {16, 23} above.
  const std::vector<std::vector<std::uint32_t>> lists = {{24}, {7, 7}, {16, 7}};
  for (const auto& list : lists) {
    try {
      (void)Material().Serialize(Options(), list);
      ADD_FAILURE() << "sealed under PCR list starting " << list.front();
    } catch (const ArgumentException& error) {
      // A bad list is the caller's mistake, so it is an ArgumentException naming the parameter and
      // not a KeyMaterialError.
      EXPECT_EQ(error.ParamName(), "pcrs");
    }
  }
  EXPECT_EQ(Tpm().HandlesInUse(), 0u);
}

// A changed byte anywhere in the file is refused for what it is, never as a passphrase or format
// error, and never opens.
TEST_F(TpmKeyMaterialTest, ChangedBytesFailAuthentication) {
  Tpm().ResetPcr(16);
  const std::vector<std::uint32_t> pcrs = {16};
  const std::vector<std::uint8_t> file = Material().Serialize(Options(), pcrs);
  // Offsets: the primary's name starts at 20 (after magic, version, template, its length); the others
  // are found from the lengths.
  const auto length_at = [&](std::size_t offset) {
    // Puts together the low two bytes of a little-endian length: bytes 0x22 0x01 give 0x0122 =
    // 290. The length fields take four bytes, but the parts here are short enough for two.
    return static_cast<std::size_t>(file[offset]) | static_cast<std::size_t>(file[offset + 1]) << 8;
  };
  const std::size_t name = 20;
  // Adding 4 steps over the length field of the next part, which is why that length is then read
  // at public_area - 4.
  const std::size_t public_area = name + length_at(16) + 4;
  const std::size_t private_area = public_area + length_at(public_area - 4) + 4;
  // No 4 is added here, because the PCR count comes directly after the private area.
  const std::size_t pcr_count = private_area + length_at(private_area - 4);
  // These offsets are worked out for the one-PCR list sealed above; another list needs them worked
  // out again.
  const std::size_t pcr_value = pcr_count + 4 + 4 + 4;
  const std::size_t policy = pcr_value + 32;
  const std::size_t nonce = policy + 32;
  struct Case {
    const char* name;
    std::size_t offset;
    const char* message;
  };
  // The first row has its own message: a changed primary name no longer matches this TPM's, which
  // looks just like a file from another machine. The encrypted-body row skips the 12-byte nonce
  // and lands 30 bytes into the body.
  const Case cases[] = {
      {"primary name", name + 10, "the file is bound to another TPM"},
      {"public area", public_area + 40, "damaged: the file fails authentication"},
      {"private area", private_area + 20, "damaged: the file fails authentication"},
      {"PCR value", pcr_value + 5, "damaged: the file fails authentication"},
      {"policy digest", policy + 1, "damaged: the file fails authentication"},
      {"nonce", nonce, "damaged: the file fails authentication"},
      {"encrypted body", nonce + 12 + 30, "damaged: the file fails authentication"},
      {"tag", file.size() - 1, "damaged: the file fails authentication"},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh copy and flips a single bit, so the refusal can be traced to
    // that one place.
    std::vector<std::uint8_t> changed = file;
    changed[c.offset] ^= 0x01;
    const KeyMaterialError error = ReadError(changed, Options());
    EXPECT_EQ(error.GetCause(), Cause::kTpm) << c.name << ": " << error.what();
    EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << c.name << ": " << error.what();
    // Some of these files fail after parts of them may have been loaded into the TPM, and those
    // must be released on the error path too.
    EXPECT_EQ(Tpm().HandlesInUse(), 0u) << c.name;
  }
}

#ifdef ORVANE_TOOL
// The exit code is -1 when the shell did not end normally.
struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs `command` in `dir` with "orvane" the tool under test (under $ORVANE_TOOL_WRAPPER when set) and
// ORVANE_TPM_TCTI naming `tcti`.
ToolRun RunTool(const std::filesystem::path& dir, const std::string& tcti, const std::string& command) {
  // The braces make the redirections cover every command of the line, not just the last. Because
  // "; }" is appended, a command must not end in a semicolon itself.
  const std::string line = "cd '" + dir.string() + "' && export ORVANE_TPM_TCTI='" + tcti +
                           "' && tool='" ORVANE_TOOL "' && orvane() { $ORVANE_TOOL_WRAPPER \"$tool\" \"$@\"; }; { " +
                           command + "; } >stdout.txt 2>stderr.txt";
  const int status = std::system(line.c_str());
  const auto text = [&](const char* name) {
    const auto bytes = ReadFile((dir / name).string());
    return std::string(bytes.begin(), bytes.end());
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text("stdout.txt"), text("stderr.txt")};
}

// The tool's commands for version 3 end to end: keygen --tpm and wrap --tpm make sealed files that sign
// as their keys do; unseal to version 2 and seal again keep the keys; info names version and PCRs;
// outputs are 0600 and never replaced without --force; every refusal exits 2 with its cause.
TEST_F(TpmKeyMaterialTest, ToolSealsUnsealsAndDescribes) {
  // mkdtemp writes the final name over the X characters, so it needs a modifiable string, which
  // afterwards holds the path.
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-tpm-tool-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string tcti = Tpm().Tcti();
  const auto run = [&](const std::string& command) { return RunTool(dir, tcti, command); };
  const std::string key1 = std::string(ORVANE_TEST_DATA_DIR) + "/test_only_rsa2048_key1.pem";
  const std::string key2 = std::string(ORVANE_TEST_DATA_DIR) + "/test_only_rsa2048_key2.pem";
  // The wrap below seals under the present value of PCR 16, and the reset near the end must bring
  // back exactly that value.
  Tpm().ResetPcr(16);

  ASSERT_EQ(run("echo 'the passphrase of the copy' >pass.txt; echo data >file.txt").exit_code, 0);
  ToolRun r = run("orvane wrap --key1 '" + key1 + "' --key2 '" + key2 + "' -o w.okm --tpm --pcrs 16");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The note about a missing passphrase, which the plain copy below does cause, must not appear
  // for a sealed file.
  EXPECT_EQ(r.err, "") << "a sealed file is not unprotected";
  EXPECT_EQ(std::filesystem::status(dir / "w.okm").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  r = run("orvane info -m w.okm");
  EXPECT_EQ(r.out, "file:    w.okm\nformat:  version 3, sealed by a TPM\npcrs:    sha256:16\n");
  // Signed with the sealed file, checked by OpenSSL with the key it was wrapped from.
  r = run("orvane sign -m w.okm -k 1 -o file.sig file.txt && openssl pkey -in '" + key1 +
          "' -pubout -out pub1.pem && openssl dgst -sha256 -verify pub1.pem -signature file.sig file.txt");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nVerified OK\n")) << r.out;

  // To a passphrase-protected recovery copy and back, the same keys all the way.
  r = run("orvane unseal -m w.okm -o copy.okm --passphrase-file pass.txt && orvane info -m copy.okm");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("format:  version 2, encrypted under a passphrase"), std::string::npos) << r.out;
  r = run("orvane seal -m copy.okm --passphrase-file pass.txt -o again.okm && orvane info -m again.okm && "
          "orvane pubkey -m again.okm -k 1 | cmp - pub1.pem");
  // A pipeline returns the status of its last command, so 0 here means that cmp found the public
  // key unchanged after unsealing and sealing again.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("pcrs:    none"), std::string::npos) << r.out;
  // Without a passphrase, unsealing writes the unencrypted version 1, and the tool has to say so
  // on standard error.
  r = run("orvane unseal -m w.okm -o plain.okm && orvane info -m plain.okm");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("format:  version 1"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("has no passphrase"), std::string::npos) << r.err;
  r = run("orvane keygen --tpm -o k.okm && orvane pubkey -m k.okm -k 2 >/dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.err;

  struct Refusal {
    const char* name;
    // May end in " --extend-first", a marker of this test and no option of the tool; the loop cuts
    // it off before running the command.
    std::string command;
    std::string message;
  };
  // The order matters: the last row extends PCR 16, after which w.okm no longer opens. The row
  // without a TPM overrides ORVANE_TPM_TCTI for its own command alone.
  const Refusal refusals[] = {
      {"existing output", "orvane seal -m plain.okm -o w.okm", "w.okm: exists"},
      {"existing output", "orvane keygen --tpm -o w.okm", "w.okm: exists"},
      {"unsealing another version", "orvane unseal -m copy.okm -o x.okm",
       "copy.okm: is not sealed by a TPM (format version 2)"},
      {"--pcrs without --tpm", "orvane keygen -o x.okm --pcrs 7", "--pcrs"},
      {"--tpm with a passphrase", "orvane keygen -o x.okm --tpm --passphrase-file pass.txt", "--tpm"},
      {"a PCR out of range", "orvane seal -m plain.okm --pcrs 7,24 -o x.okm", "'24' is no PCR"},
      {"no TPM", "ORVANE_TPM_TCTI=swtpm:host=127.0.0.1,port=" + std::to_string(ClosedPort()) +
                     " orvane pubkey -m w.okm -k 1",
       "cannot reach the TPM at swtpm:host=127.0.0.1"},
      {"a PCR that changed", "orvane pubkey -m w.okm -k 1 --extend-first",
       "PCR 16 no longer has the value the file was sealed under"},
  };
  for (const Refusal& refusal : refusals) {
    std::string command = refusal.command;
    if (const auto at = command.find(" --extend-first"); at != std::string::npos) {
      command.erase(at);
      // The PCR changes just before the command runs, as if the machine's state had moved on since
      // sealing.
      Tpm().ExtendPcr(16);
    }
    r = run(command);
    EXPECT_EQ(r.exit_code, 2) << refusal.name;
    EXPECT_NE(r.err.find(refusal.message), std::string::npos) << refusal.name << ": " << r.err;
    // The rows that ask for a new file all name x.okm, so its absence shows that a refused command
    // leaves no output behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.okm")) << refusal.name;
  }
  Tpm().ResetPcr(16);
  // This also shows that the refused seal and keygen left w.okm as it was: it still opens and
  // holds the key 1 it was wrapped from.
  r = run("orvane pubkey -m w.okm -k 1 | cmp - pub1.pem");
  EXPECT_EQ(r.exit_code, 0) << "the PCR reset, the file opens again: " << r.err;
  EXPECT_EQ(Tpm().HandlesInUse(), 0u);
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace Orvane::testing
