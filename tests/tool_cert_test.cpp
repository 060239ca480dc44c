// SPDX-License-Identifier: Apache-2.0
// orvane cert request / self-sign / issue, run as a program: what it writes is checked by the openssl
// program, and every refusal exits 2 naming the argument and writing nothing.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

// exit_code is -1 when the shell did not exit normally, which no expected status matches.
struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

std::string Slurp(const std::filesystem::path& path) {
  const auto bytes = ReadFile(path.string());
  return {bytes.begin(), bytes.end()};
}

// Builds one folder of key material, certificates and requests for a whole suite, and runs shell
// commands inside it. Tests share these files, so one that changes a file must leave it usable for
// the others.
class ToolCertTest : public ::testing::Test {
 protected:
  // The steps build on each other: m.okm must exist before the certificates, and signer.csr before
  // its damaged copy. ASSERT stops at the first failure, so later steps do not fail for a
  // misleading reason.
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-cert-test-XXXXXX").string();
    // mkdtemp fills in the X's inside the string's own buffer, so pattern holds the real path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const std::string keys = " --key1 " + Data("test_only_rsa2048_key1.pem") + " --key2 " +
                             Data("test_only_rsa2048_key2.pem");
    ASSERT_EQ(Run("wrap" + keys + " -o m.okm").exit_code, 0);
    // The temporary stream closes at the end of this statement, so the passphrase is on disk
    // before wrap reads it.
    std::ofstream(dir_ / "pass.txt") << "cert test passphrase\n";
    ASSERT_EQ(Run("wrap" + keys + " -o protected.okm --passphrase-file pass.txt").exit_code, 0);
    // A root on key 2, a request of key 1, and a leaf (not a CA) on key 2.
    ASSERT_EQ(Run("cert self-sign -m m.okm -k 2 --subject '/CN=Test Root/O=Example' --days 30 --ca -o root.pem")
                  .exit_code,
              0);
    // Both names given with --san come back in the issued certificate, where the first test
    // compares them.
    ASSERT_EQ(Run("cert request -m m.okm -k 1 --subject '/CN=signer/O=Example' --san DNS:signer.example.org "
                  "--san email:signer@example.org -o signer.csr")
                  .exit_code,
              0);
    // Made without --ca, so the CaCertNotACa row can offer it as an issuer that must be refused.
    ASSERT_EQ(Run("cert self-sign -m m.okm -k 2 --subject /CN=leaf --days 30 -o leaf.pem").exit_code, 0);
    // The request with one byte of its signature changed, re-encoded by openssl.
    ASSERT_EQ(RunShell("openssl req -in signer.csr -outform DER -out signer.der && "
                       "size=$(stat -c %s signer.der) && "
                       "printf '\\001' | dd of=signer.der bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null && "
                       "openssl req -inform DER -in signer.der -out damaged.csr")
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::string Data(const std::string& name) { return std::string(ORVANE_TEST_DATA_DIR) + "/" + name; }

  // Runs a shell command line in the test directory; "orvane" is the tool under test (under
  // $ORVANE_TOOL_WRAPPER when that is set).
  static RunResult RunShell(const std::string& command) {
    // The braces group the command, so the redirections collect the output of every program in a
    // chain such as "a && b". $ORVANE_TOOL_WRAPPER is unquoted on purpose: unset it vanishes, and
    // with several words it splits into a command and its arguments. Input from /dev/null means a
    // read from standard input gets end of file instead of waiting.
    const std::string line = "cd '" + dir_.string() + "' && tool='" ORVANE_TOOL
                                                      "' && orvane() { $ORVANE_TOOL_WRAPPER \"$tool\" \"$@\"; }; { " +
                             command + "; } >stdout.txt 2>stderr.txt </dev/null";
    // std::system returns a wait status, not an exit code, so it is unpacked below. Each run
    // overwrites the two output files, which is why they are read back at once.
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "stdout.txt"), Slurp(dir_ / "stderr.txt")};
  }
  static RunResult Run(const std::string& arguments) { return RunShell("orvane " + arguments); }

  // Static because the suite-level functions are static. GoogleTest runs them once for each suite,
  // so ToolCertRefusalTest gets a fresh folder of its own and not the one ToolCertTest used.
  static inline std::filesystem::path dir_;
};

// Follows one certificate through its life: key 2, which signed root.pem, certifies the request of
// key 1, and openssl then judges the result.
TEST_F(ToolCertTest, RootRequestAndIssuedCertificateVerifyWithOpenSsl) {
  const RunResult issue =
      Run("cert issue -m m.okm -k 2 --ca-cert root.pem --days 10 --usage clientAuth,emailProtection -o signer.pem "
          "signer.csr");
  // ASSERT, because everything below needs signer.pem.
  ASSERT_EQ(issue.exit_code, 0) << issue.err;
  EXPECT_EQ(issue.out, "wrote the certificate of key 2 to signer.pem\n");

  // The && chain stops at the first check that fails, so exit status 0 means that all of them
  // passed.
  const RunResult checks = RunShell(
      "openssl req -in signer.csr -verify -noout && "
      "openssl verify -CAfile root.pem -purpose sslclient signer.pem && "
      "openssl verify -CAfile root.pem -purpose smimesign signer.pem && "
      // The certified key is key 1 of the test keys, as its own PEM gives it.
      "test \"$(openssl x509 -in signer.pem -noout -pubkey)\" = \"$(openssl pkey -in " +
      Data("test_only_rsa2048_key1.pem") +
      " -pubout)\" && "
      "openssl x509 -in signer.pem -noout -subject -issuer -ext subjectAltName,extendedKeyUsage -nameopt RFC2253");
  ASSERT_EQ(checks.exit_code, 0) << checks.out << checks.err;
  // RFC2253 prints names last part first, so the subject /CN=signer/O=Example reads
  // O=Example,CN=signer. The extensions are expected with key usage first, although the command
  // names subjectAltName first.
  EXPECT_EQ(checks.out,
            "signer.pem: OK\n"
            "signer.pem: OK\n"
            "subject=O=Example,CN=signer\n"
            "issuer=O=Example,CN=Test Root\n"
            "X509v3 Extended Key Usage: \n"
            "    TLS Web Client Authentication, E-mail Protection\n"
            "X509v3 Subject Alternative Name: \n"
            "    DNS:signer.example.org, email:signer@example.org\n");
  // Not for servers: the usage list leaves serverAuth out.
  EXPECT_NE(RunShell("openssl verify -CAfile root.pem -purpose sslserver signer.pem").exit_code, 0);

  // To standard output, and over an existing file with --force.
  const RunResult to_stdout = Run("cert self-sign -m m.okm -k 1 --subject /CN=out --days 1 -o -");
  ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  // With -o - the PEM text must come first on standard output, with no "wrote the certificate"
  // line ahead of it, so it can be piped.
  EXPECT_TRUE(to_stdout.out.starts_with("-----BEGIN CERTIFICATE-----\n")) << to_stdout.out;
  // The arguments below are those of the fixture, so only different bytes show that --force really
  // replaced the file. The new file is again a leaf of key 2, so it can still serve as one.
  const std::string before = Slurp(dir_ / "leaf.pem");
  ASSERT_EQ(Run("cert self-sign -m m.okm -k 2 --subject /CN=leaf --days 30 --force -o leaf.pem").exit_code, 0);
  EXPECT_NE(Slurp(dir_ / "leaf.pem"), before);
}

// One row is one refused command line. The name becomes part of the test's name, so it may hold
// only letters and digits and must be unique.
struct Refusal {
  const char* name;
  std::string arguments;  // after "orvane cert"; -o out.pem unless they give -o
  std::string message;    // the whole line on standard error
};

// Takes the folder and the command helpers from ToolCertTest and adds the row as a parameter.
class ToolCertRefusalTest : public ToolCertTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ToolCertRefusalTest, ExitsTwoNamingTheArgumentAndWritesNothing) {
  // The folder is shared by all rows, so a leftover out.pem would make the check for its absence
  // fail.
  std::filesystem::remove(dir_ / "out.pem");
  const std::string& arguments = GetParam().arguments;
  // Rows without their own -o get out.pem, so the DaysZero row runs "cert self-sign -m m.okm -k 1
  // --subject /CN=x --days 0 -o out.pem". The spaces around -o keep the search from matching
  // inside another word.
  const RunResult result =
      Run("cert " + arguments + (arguments.find(" -o ") == std::string::npos ? " -o out.pem" : ""));
  EXPECT_EQ(result.exit_code, 2);
  // Compares all of standard error, so an extra warning or a second message fails the row too.
  EXPECT_EQ(result.err, GetParam().message + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.pem"));
  // A refusal must not leave a temporary file behind either, so the whole folder is searched for
  // names containing orvane-tmp.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find("orvane-tmp"), std::string::npos) << entry.path();
}

// Valid beginnings for the rows, each ending in a space so that a row can append its own
// arguments. They must stay above the instantiation, since objects in one source file are
// initialised in order and the rows are built from them.
const std::string kSelfSign = "self-sign -m m.okm -k 1 --days 1 ";
// Uses key 2 because root.pem belongs to it. The CaCertOfAnotherKey row spells out its own command
// with -k 1 to break exactly that match.
const std::string kIssue = "issue -m m.okm -k 2 --days 1 ";

// Each row is meant to fail for one reason only, with the rest of its command valid, so that the
// message is certain. DaysZero and Days36501 sit just outside the range 1 to 36500. The lambda at
// the end names each test after its row instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCertRefusalTest,
    ::testing::Values(
        Refusal{"SubjectWithoutSlash", kSelfSign + "--subject CN=x",
                "orvane cert self-sign: --subject CN=x: must start with '/' (/CN=NAME/O=ORGANIZATION)"},
        Refusal{"SubjectUnknownType", "request -m m.okm -k 1 --subject /XX=x",
                "orvane cert request: --subject /XX=x: unknown attribute type 'XX'"},
        // Checked before the passphrase of protected material is asked for.
        Refusal{"SubjectBeforePassphrase", "request -m protected.okm -k 1 --subject /CN",
                "orvane cert request: --subject /CN: attribute 'CN' has no '='"},
        Refusal{"NameOfUnknownForm", kSelfSign + "--subject /CN=x --san RID:1.2.3",
                "orvane cert self-sign: --san: 'RID:1.2.3' is not DNS:NAME, IP:ADDRESS, email:ADDRESS or URI:URI"},
        Refusal{"NameIpThatDoesNotParse", "request -m m.okm -k 1 --subject /CN=x --san IP:1.2.3",
                "orvane cert request: --san: 'IP:1.2.3' does not parse"},
        Refusal{"DaysZero", "self-sign -m m.okm -k 1 --subject /CN=x --days 0",
                "orvane cert self-sign: --days: 0 is out of range (1 to 36500)"},
        Refusal{"Days36501", "issue -m m.okm -k 2 --ca-cert root.pem --days 36501 signer.csr",
                "orvane cert issue: --days: 36501 is out of range (1 to 36500)"},
        Refusal{"UsageUnknown", kSelfSign + "--subject /CN=x --usage codesigning",
                "orvane cert self-sign: --usage codesigning: 'codesigning' is not codeSigning, clientAuth, "
                "serverAuth, emailProtection or timeStamping"},
        Refusal{"RequestSignatureDamaged", kIssue + "--ca-cert root.pem damaged.csr",
                "orvane cert issue: damaged.csr: its signature does not verify"},
        Refusal{"RequestNotPem", kIssue + "--ca-cert root.pem root.pem",
                "orvane cert issue: root.pem: not a PEM certificate request"},
        Refusal{"CaCertNotPem", kIssue + "--ca-cert signer.csr signer.csr",
                "orvane cert issue: --ca-cert signer.csr: not a PEM certificate"},
        Refusal{"CaCertNotACa", kIssue + "--ca-cert leaf.pem signer.csr",
                "orvane cert issue: --ca-cert leaf.pem: not a CA certificate (it needs basicConstraints CA:TRUE "
                "and keyUsage keyCertSign)"},
        Refusal{"CaCertOfAnotherKey", "issue -m m.okm -k 1 --days 1 --ca-cert root.pem signer.csr",
                "orvane cert issue: --ca-cert root.pem: its public key is not key 1's: key 1 cannot issue under "
                "it"},
        Refusal{"CaCertMissing", kIssue + "--ca-cert missing.pem signer.csr",
                "orvane cert issue: cannot open missing.pem: No such file or directory"},
        Refusal{"ExistingOutput", "request -m m.okm -k 1 --subject /CN=x -o root.pem",
                "orvane cert request: root.pem: exists; cert replaces it only with --force"},
        Refusal{"MissingSubcommand", "-m m.okm", "orvane cert: unknown option -m (see 'orvane cert --help')"}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace Orvane::testing
