// SPDX-License-Identifier: Apache-2.0
// The orvane tool refuses a passphrase read from a file that the command writes, or from a private key
// it reads, however that file is reached (a name, a link, a descriptor), and standard input read twice.

#include <string>

#include "test_support.hpp"
#include "tool_run.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

// Runs the tool with a passphrase source that is also something else the command reads or writes,
// and expects exit code 2 with a matching error. The fixture adds claims, key copies and signed
// tokens to the suite's folder, and two parameterised suites build on it. The first points a
// passphrase option at an output, the material or a private key; the second has standard input
// claimed twice. Rows of a suite share one folder through the static dir_, so each test first
// resets the files it later checks.
class ToolSameFileTest : public ToolFolderTest {
 protected:
  // GoogleTest calls just the most derived SetUpTestSuite, and this one hides the base version.
  // The base must therefore be called first: it makes dir_ and the material that the commands
  // below sign with.
  static void SetUpTestSuite() {
    ToolFolderTest::SetUpTestSuite();
    WriteText(dir_ / "claims.json", R"({"sub":"someone"})");
    // The key copies let rows name keys by short relative paths, which the expected errors then
    // repeat. token.jwt and file.jws are signed by key 1 of material.okm, the same key pair that
    // protected.okm holds, so the verify rows have real input to work on.
    ASSERT_EQ(RunShell("cp \"$data/test_only_rsa2048_key1.pem\" key1.pem && cp \"$data/test_only_rsa2048_key2.pem\" "
                       "key2.pem && orvane jwt sign -m material.okm -k 1 -o token.jwt claims.json && "
                       "orvane sign -m material.okm -k 1 --format jws -o file.jws file.txt")
                  .exit_code,
              0);
  }
};

// One row of the refusal table. The members point at string literals, which live as long as the
// program, so copying a row is harmless.
struct SameFileCase {
  const char* name;
  const char* command;  // run after "out" holds "old" and m.okm is a copy of protected.okm
  // Matched as a substring. Some rows give both sides of the clash, others start at "is the same
  // file as" and pin just the passphrase option.
  const char* error;    // a part of the error line
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class PassphraseSourceThatIsAnOutput : public ToolSameFileTest,
                                       public ::testing::WithParamInterface<SameFileCase> {};

// Every row must be refused before it alters its output, whichever option named the passphrase
// source.
TEST_P(PassphraseSourceThatIsAnOutput, IsRefusedAndNothingChanges) {
  const SameFileCase& c = GetParam();
  // m.okm is removed before the copy so that it becomes a new file. Otherwise cp would write into
  // the one that hard.okm from an earlier row may still share. The && runs the row only after this
  // preparation, and a redirection such as 3<m.okm belongs to the orvane call, so it opens the
  // fresh copy.
  const RunResult run = RunShell(std::string("printf old >out && rm -f m.okm m2.okm && cp protected.okm m.okm && ") +
                                 c.command);
  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(dir_ / "out"), "old");
  // The passwd rows, and wrap or keygen with --force, would rewrite m.okm; equal bytes show that
  // it still holds the original protected material.
  EXPECT_EQ(ReadFile((dir_ / "m.okm").string()), ReadFile((dir_ / "protected.okm").string()));
  // m2.okm is the output of rows whose clash lies elsewhere, with a key or a PEM, so its absence
  // shows that the command stopped before writing its main result.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "m2.okm"));
}

// The rows reach one file by name, symbolic link, hard link, descriptor and /dev/fd path.
// Comparing path strings would miss most of these: hard.okm and m.okm are different names for one
// file. In the folder row, sigs/other.txt.sig is a hard link to out, which is open as descriptor
// 3, so the clash is with the second of two signatures. No name generator is passed, so test names
// end in the row's index and inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    EveryPassphraseOption, PassphraseSourceThatIsAnOutput,
    ::testing::Values(
        SameFileCase{"PasswdNewFileIsTheMaterial",
                     "orvane passwd -m m.okm --passphrase-file pass.txt --new-passphrase-file m.okm",
                     "-m m.okm is the same file as --new-passphrase-file m.okm"},
        SameFileCase{"PasswdNewDescriptorIsTheMaterial",
                     "orvane passwd -m m.okm --passphrase-file pass.txt --new-passphrase-fd 3 3<m.okm",
                     "is the same file as --new-passphrase-fd 3"},
        SameFileCase{"PasswdNewFileIsALinkToTheMaterial",
                     "ln -sf m.okm link.okm && orvane passwd -m m.okm --passphrase-file pass.txt "
                     "--new-passphrase-file link.okm",
                     "is the same file as --new-passphrase-file link.okm"},
        SameFileCase{"PasswdNewFileIsAHardLinkToTheMaterial",
                     "ln -f m.okm hard.okm && orvane passwd -m m.okm --passphrase-file pass.txt "
                     "--new-passphrase-file hard.okm",
                     "is the same file as --new-passphrase-file hard.okm"},
        SameFileCase{"PasswdNewFileIsADescriptorPath",
                     "orvane passwd -m m.okm --passphrase-file pass.txt --new-passphrase-file /dev/fd/3 3<m.okm",
                     "is the same file as --new-passphrase-file /dev/fd/3"},
        SameFileCase{"PasswdMaterialIsALinkAndTheNewFileTheTarget",
                     "ln -sf m.okm link.okm && orvane passwd -m link.okm --passphrase-file pass.txt "
                     "--new-passphrase-file m.okm",
                     "is the same file as --new-passphrase-file m.okm"},
        SameFileCase{"PasswdCurrentDescriptorIsTheMaterial",
                     "orvane passwd -m m.okm --passphrase-fd 3 --new-passphrase-file pass.txt 3<m.okm",
                     "is the same file as --passphrase-fd 3"},
        SameFileCase{"PasswdRemoveWithTheCurrentFileTheMaterial",
                     "orvane passwd -m m.okm --passphrase-file m.okm --remove",
                     "is the same file as --passphrase-file m.okm"},
        SameFileCase{"WrapFileIsKey1", "orvane wrap --key1 key1.pem --key2 key2.pem -o m2.okm --passphrase-file key1.pem",
                     "--passphrase-file key1.pem is the same file as --key1 key1.pem"},
        SameFileCase{"WrapDescriptorIsKey2",
                     "orvane wrap --key1 key1.pem --key2 key2.pem -o m2.okm --passphrase-fd 3 3<key2.pem",
                     "--passphrase-fd 3 is the same file as --key2 key2.pem"},
        SameFileCase{"WrapDescriptorIsTheOutput",
                     "orvane wrap --key1 key1.pem --key2 key2.pem -o m.okm --force --passphrase-fd 3 3<m.okm",
                     "-o m.okm is the same file as --passphrase-fd 3"},
        SameFileCase{"KeygenDescriptorIsTheOutput", "orvane keygen -o m.okm --force --passphrase-fd 3 3<m.okm",
                     "-o m.okm is the same file as --passphrase-fd 3"},
        SameFileCase{"KeygenDescriptorIsAPem",
                     "mkdir -p pems && printf old >pems/key1.pem && orvane keygen -o m2.okm --pem-dir pems --force "
                     "--passphrase-fd 3 3<pems/key1.pem",
                     "-o pems/key1.pem is the same file as --passphrase-fd 3"},
        SameFileCase{"SignDescriptorIsTheSignature",
                     "orvane sign -m m.okm --passphrase-fd 3 -k 1 -o out file.txt 3<out",
                     "-o out is the same file as --passphrase-fd 3"},
        SameFileCase{"SignDescriptorIsOneSignatureInTheFolder",
                     "mkdir -p sigs && cp file.txt other.txt && ln -f out sigs/other.txt.sig && orvane sign -m "
                     "m.okm --passphrase-fd 3 -k 1 -o sigs file.txt other.txt 3<out",
                     "-o sigs/other.txt.sig is the same file as --passphrase-fd 3"},
        SameFileCase{"SignJwsDescriptorIsTheOutput",
                     "orvane sign -m m.okm --passphrase-fd 3 -k 1 --format jws -o out file.txt 3<out",
                     "-o out is the same file as --passphrase-fd 3"},
        SameFileCase{"VerifyJwsDescriptorIsThePayloadOutput",
                     "orvane verify -m m.okm --passphrase-fd 3 --format jws -o out file.jws 3<out",
                     "-o out is the same file as --passphrase-fd 3"},
        SameFileCase{"PubkeyDescriptorIsTheOutput", "orvane pubkey -m m.okm --passphrase-fd 3 -k 1 -o out 3<out",
                     "-o out is the same file as --passphrase-fd 3"},
        SameFileCase{"JwksDescriptorIsTheOutput", "orvane jwks -m m.okm --passphrase-fd 3 -o out 3<out",
                     "-o out is the same file as --passphrase-fd 3"},
        SameFileCase{"JwtSignDescriptorIsTheToken",
                     "orvane jwt sign -m m.okm --passphrase-fd 3 -k 1 -o out claims.json 3<out",
                     "-o out is the same file as --passphrase-fd 3"},
        SameFileCase{"JwtVerifyDescriptorIsTheClaimsOutput",
                     "orvane jwt verify -m m.okm --passphrase-fd 3 -o out token.jwt 3<out",
                     "-o out is the same file as --passphrase-fd 3"}));

// FILE - with the passphrase on standard input: the passphrase line would be taken from the data, or
// the data from the passphrase. Refused before anything is read, as --files-from - is.
struct StandardInputCase {
  const char* name;
  const char* command;  // its standard input is the passphrase line, then data
};

// Uses the same folder contents as the suite above, but set up afresh, since each suite makes its
// own folder.
class StandardInputReadTwice : public ToolSameFileTest, public ::testing::WithParamInterface<StandardInputCase> {};

// Two readers of one stream would split its bytes between them, so the command must refuse the
// combination itself.
TEST_P(StandardInputReadTwice, IsAUsageError) {
  const StandardInputCase& c = GetParam();
  // The pipe binds tighter than &&, so out is removed before the pipeline starts. The pipeline's
  // exit status is that of its last command, not of printf.
  const RunResult run = RunShell("rm -f out && printf 'the passphrase\\nthe file to sign\\n' | " + std::string(c.command));
  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  EXPECT_NE(run.err.find("would both read standard input"), std::string::npos) << run.err;
  // Since out was deleted beforehand, finding it here would mean that this run had created it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
}

// SignADuplicateOfStandardInput passes descriptor 3, made by 3<&0: the number differs from 0 but
// the stream is the same, so a check for the number 0 alone would let it through. SignAList takes
// the file names, not the data, from standard input.
INSTANTIATE_TEST_SUITE_P(
    EveryCommandReadingAFile, StandardInputReadTwice,
    ::testing::Values(
        StandardInputCase{"Sign", "orvane sign -m protected.okm --passphrase-fd 0 -k 1 -o out -"},
        StandardInputCase{"SignADuplicateOfStandardInput",
                          "orvane sign -m protected.okm --passphrase-fd 3 -k 1 -o out - 3<&0"},
        StandardInputCase{"SignJws", "orvane sign -m protected.okm --passphrase-fd 0 -k 1 --format jws -o out -"},
        StandardInputCase{"SignAList", "orvane sign -m protected.okm --passphrase-fd 0 -k 1 -o . --files-from -"},
        StandardInputCase{"VerifyAPair",
                          "orvane sign -m material.okm -k 1 -o sig file.txt >/dev/null && orvane verify -m "
                          "protected.okm --passphrase-fd 0 -k 1 - sig"},
        StandardInputCase{"VerifyJws", "orvane verify -m protected.okm --passphrase-fd 0 --format jws -o out -"},
        StandardInputCase{"JwtSign", "orvane jwt sign -m protected.okm --passphrase-fd 0 -k 1 -o out -"},
        StandardInputCase{"JwtVerify", "orvane jwt verify -m protected.okm --passphrase-fd 0 -o out -"}));

}  // namespace
}  // namespace Orvane::testing
