// SPDX-License-Identifier: Apache-2.0
// The orvane tool misused: each fault exits with its code and one line that names it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include "test_support.hpp"
#include "tool_test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

// One row of the tables below: a shell line to run and what it must leave behind. It is an
// aggregate filled by position, so the order of the members is part of every row. The command, the
// expected error and the check are all strings, and swapping two of them would still compile. A
// row that gives four values takes the defaults for the last two; a row that needs root must also
// write a check, because that member comes first.
struct MisuseCase {
  // Becomes the last part of the test's name through the lambda that closes each table. GoogleTest
  // accepts only letters, digits and underscores there, and wants each name once within a table,
  // so a new row needs a name of its own without spaces or dashes.
  std::string name;
  // Preparation and the misuse itself are joined with &&, so a preparation step that fails ends
  // the line with its own status and message instead of the tool's. Preparation must print nothing
  // on standard error, since its lines would be counted with the tool's. Where timeout or setsid
  // starts the tool, the row gives the tool's path, because those two run a program and know
  // nothing of shell functions.
  std::string command;  // a shell line; "orvane" is the tool
  // The tables use two values. 1 is for a verify that ran and found the signature not valid, as
  // with a changed file, the other key or a short signature. 2 is for a command that could not do
  // its work, such as a wrong option, an unreadable input or an output it refuses. A valid
  // signature still gives 2 when the result cannot be written to standard output.
  int expected_exit;
  // Compared as plain text, not as a pattern, so dots, quotes and brackets stand for themselves.
  // An empty string would be found in any output and prove nothing, so every row names some text.
  // Choose a part that belongs to this fault alone, preferably with the file or option in it, so
  // that another error with the same exit code does not pass.
  std::string expected_error;  // a part of the one line on standard error
  // Empty means that nothing is looked at afterwards. Rows use it where the message alone is not
  // enough: that an input still has its old bytes (cmp), that a FIFO, link or device is still one
  // and was not replaced by a regular file (test -p, -L, -c), or that no output appeared (! test
  // -e).
  std::string check = "";      // a shell line that must succeed afterwards: what was left in place
  // Set in the two rows that make a device node of their own in the working folder. The rows that
  // send standard output to /dev/full use the node the system already has, so they run for any
  // user.
  bool needs_root = false;     // mknod
};

// Joins the tool's fixture with GetParam(), which hands the test its row. The leading :: is
// needed: inside Orvane::testing, a bare testing would name this namespace and not GoogleTest's.
// Both tables below instantiate this one class, so a change to the test body applies to all their
// rows.
class ToolMisuseTest : public ToolTest, public ::testing::WithParamInterface<MisuseCase> {};

// Runs once for each row. The command goes first, then its exit status, its message and the number
// of lines are compared, and last the row's check looks at the files. The comparisons use EXPECT,
// which records a failure and goes on, so one run of a broken row shows everything that differs,
// including whether files were harmed.
TEST_P(ToolMisuseTest, ExitsWithItsCodeAndOneLineNamingTheFault) {
  // Asked before the command runs, so that without root the row is reported as skipped and not as
  // a failure of mknod, whose own exit status and message would be compared with the tool's. The
  // effective user is the one that counts for the right to make a device. For rows without the
  // flag the user is not looked up at all.
  if (GetParam().needs_root && geteuid() != 0) {
    // GTEST_SKIP returns from the test body, so neither the command nor the comparisons below are
    // reached.
    GTEST_SKIP() << "mknod needs root";
  }
  // The result covers the whole shell line, not just the tool: the status is that of the last
  // command the line ran, and the error text is what all its commands wrote. It must be complete
  // before the check further down looks at the files.
  const RunResult result = RunShell(GetParam().command);
  // Standard error is added to the failure message, because a wrong status is most often explained
  // there. Rows under timeout 60 rely on this comparison too: timeout passes on the tool's own
  // status when it ends in time, but gives 124 when it had to stop it, which matches neither 1 nor
  // 2.
  EXPECT_EQ(result.exit_code, GetParam().expected_exit) << result.err;
  // find gives npos when the text is absent, so anything else means it was found, at whatever
  // position. For "orvane frobnicate" the error may begin with other words, as long as "unknown
  // command 'frobnicate'" follows somewhere in it.
  EXPECT_NE(result.err.find(GetParam().expected_error), std::string::npos) << result.err;
  // Counts line ends, not lines. 0 means that the tool failed silently or left its line without an
  // end; 2 or more means that extra text, such as a usage summary or a second error, came with it.
  // Since preparation steps write to the same stream, a warning from cp or sed would also raise
  // the count. Standard output is not counted, so report lines of an earlier successful sign do no
  // harm.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  // Runs even when a comparison above has failed, so damage to a file is reported beside a wrong
  // message.
  if (!GetParam().check.empty()) {
    // Only the exit status matters here; what the check prints is not compared. A check of several
    // parts is joined with && and needs all of them: for KeygenKeepsAnExistingPem, key2.pem still
    // holds "keep", and neither key1.pem nor old.okm was made. The failure message shows the
    // check's text, which tells which promise was broken.
    EXPECT_EQ(RunShell(GetParam().check).exit_code, 0) << GetParam().check;
  }
}

// Each row prepares the files it changes under names of its own, so no row needs another to have
// run before it. The size limits are tested from both sides: a private key of 65536 zero bytes is
// read and refused as no RSA key, while 65537 bytes are refused for their size. Likewise 135164
// zero bytes of key material reach the check of the magic, and /dev/zero is stopped with "more
// than 135164 bytes". An endless signature is simply not valid, so that row expects 1, not 2.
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

// The same test under a second prefix, which keeps the names of the two tables apart. In
// TamperedJws, sed without the g flag changes only the first match: the character after the first
// dot, where the payload starts, becomes A. The signature then no longer fits, provided that
// character was not A before. In TypNotUtf8, printf turns \377 into the single byte 0xFF, which
// occurs nowhere in UTF-8. The JWT rows each write c.json afresh, so they can share its name.
// Where a check follows, it shows that the refused command left no token behind.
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

}  // namespace
}  // namespace Orvane::testing
