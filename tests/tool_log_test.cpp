// SPDX-License-Identifier: Apache-2.0
// orvane log check and orvane log find over signature logs in the module's line format: an intact
// chain, each way of breaking it, the records found for files and digests, and the refusals.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "signature_log/record.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

namespace Log = Orvane::SignatureLog;

// What one Shell call left behind. An exit_code of -1 means the shell did not exit normally, so it
// can match none of the codes 0, 1 and 2 that the tests expect.
struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;
};

// Each test gets a folder of its own, with two files that the sample logs record and one that they
// do not. A test builds log text from Record, Chain and Joined, stores it with Write, and compares
// what Shell returns with the whole expected text.
class ToolLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string, and dir_
    // takes it only once the folder exists.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-log-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    Write("a.txt", "the first release\n");
    Write("b.txt", "the second release\n");
    Write("c.txt", "never signed\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ToolRun Shell(const std::string& command) const {
    const std::string tool_dir = std::filesystem::path(ORVANE_TOOL).parent_path().string();
    // The tool's folder goes first in PATH, so the name "orvane" in a command finds the binary
    // under test before an installed one. The braces make the redirections cover every command of
    // a pipeline or list. The two output files lie in the test folder and are overwritten by the
    // next call.
    const std::string line = "cd '" + dir_.string() + "' && PATH='" + tool_dir + "':$PATH && { " + command +
                             "; } >stdout.txt 2>stderr.txt";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp("stdout.txt"), Slurp("stderr.txt")};
  }
  std::string Slurp(const std::string& name) const {
    const auto bytes = ReadFile((dir_ / name).string());
    return {bytes.begin(), bytes.end()};
  }
  void Write(const std::string& name, const std::string& text) const {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before a following Shell call reads it. Binary mode keeps the bytes exact, which digests and
    // chain values depend on.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // The digest of the file `name` by OpenSSL's `digest` ("SHA256"), in hex.
  std::string DigestOf(const std::string& name, const char* digest) const {
    const std::string text = Slurp(name);
    // The buffer starts at the largest digest size and is cut to the size OpenSSL reports. Without
    // the cut, the hex of a SHA-256 digest would run past its 64 characters into unused bytes.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_get_digestbyname(digest), nullptr);
    out.resize(size);
    return Log::Hex(out);
  }

  // Time, token, key, uid and pid are fixed so that the find tests can spell out whole output
  // lines. prev is left for Chain to fill in.
  static Log::Record Record(const std::string& hash, const std::string& digest, const std::string& client) {
    Log::Record record;
    record.time = "2027-01-03T00:23:06Z";
    record.token = "release";
    record.key = 1;
    // Any hash other than "sha512" gets the SHA-256 mechanism, so a record for a third hash would
    // need a case here.
    record.mechanism = hash == "sha512" ? "CKM_SHA512_RSA_PKCS" : "CKM_SHA256_RSA_PKCS";
    record.hash = hash;
    record.digest = digest;
    record.client = client;
    record.uid = 998;
    record.pid = 4242;
    return record;
  }

  // The lines of a log of `records`, each chained to the one before.
  static std::vector<std::string> Chain(std::vector<Log::Record> records) {
    std::vector<std::string> lines;
    std::string prev(Log::kFirstPrev);
    for (Log::Record& record : records) {
      // prev must be set before the line is formatted, because the next link is computed from the
      // finished line, prev included. Changing a line therefore shows up in the line after it.
      record.prev = prev;
      lines.push_back(Log::FormatLine(record));
      prev = Log::ChainValue(lines.back());
    }
    return lines;
  }

  std::vector<std::string> ThreeLines() const {
    Log::Record with_ssh = Record("sha512", DigestOf("b.txt", "SHA512"), "runner \"7\"");
    with_ssh.ssh = "192.0.2.7 52314";
    return Chain({Record("sha256", DigestOf("a.txt", "SHA256"), "laptop"), with_ssh,
                  Record("sha256", DigestOf("a.txt", "SHA256"), "runner-8")});
  }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    // No separator is added, since each formatted line already ends with its newline.
    for (const std::string& line : lines) text += line;
    return text;
  }

  std::filesystem::path dir_;
};

TEST_F(ToolLogTest, CheckCountsAnIntactChain) {
  Write("signatures.log", Joined(ThreeLines()));
  const ToolRun three = Shell("orvane log check signatures.log");
  EXPECT_EQ(three.exit_code, 0) << three.err;
  EXPECT_EQ(three.out, "3 signatures, chain intact\n");
  EXPECT_EQ(three.err, "");
  // A log without lines counts as intact, with zero signatures.
  Write("empty.log", "");
  EXPECT_EQ(Shell("orvane log check empty.log").out, "0 signatures, chain intact\n");
}

TEST_F(ToolLogTest, CheckNamesTheFirstLineThatBreaksTheChain) {
  const std::vector<std::string> lines = ThreeLines();
  std::string changed = lines[1];
  changed.replace(changed.find("\"key\":1"), 7, "\"key\":2");
  // A record made for the place after line 1, as a forger with the log in hand could make it.
  const std::string inserted =
      Chain({Record("sha256", DigestOf("a.txt", "SHA256"), "laptop"), Record("sha256", DigestOf("c.txt", "SHA256"), "x")})[1];
  struct Case {
    const char* name;
    std::string log;
    std::string reason;  // after "LOG: "
  };
  const std::vector<Case> cases = {
      {"a line changed", lines[0] + changed + lines[2],
       "line 3: prev does not match line 2: a line was changed, removed or inserted"},
      {"a line removed", lines[0] + lines[2], "line 2: prev does not match line 1: a line was changed, removed or inserted"},
      {"a line inserted", lines[0] + inserted + lines[1] + lines[2],
       "line 3: prev does not match line 2: a line was changed, removed or inserted"},
      {"the first line removed", lines[1] + lines[2], "line 1: prev is not 64 zeros: lines before it were removed"},
      {"a torn last line", lines[0] + lines[1] + lines[2].substr(0, 50),
       "line 3: not a record (no newline at its end: a torn write)"},
      {"a line that is not a record", lines[0] + "hello\n" + lines[1], "line 2: not a record (not JSON)"},
      {"a record in another form", lines[0] + " " + lines[1],
       "line 2: not a record (not in the form of a record (other fields, order, spacing or escapes))"},
      {"a line longer than any record", lines[0] + std::string(5000, 'x') + "\n",
       "line 2: not a record (longer than 4096 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("signatures.log", c.log);
    const ToolRun run = Shell("orvane log check signatures.log");
    // Exit code 1 means the log was read and found broken; the Refusals test expects 2 where no
    // answer could be given.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "orvane log check: not intact: signatures.log: " + c.reason + "\n");
  }
}

TEST_F(ToolLogTest, FindListsTheRecordsThatSignedEachFile) {
  Write("signatures.log", Joined(ThreeLines()));
  const std::string a_first =
      "a.txt: signed 2027-01-03T00:23:06Z by token \"release\" key 1 (CKM_SHA256_RSA_PKCS) for client \"laptop\", "
      "uid 998, pid 4242 (line 1)\n";
  const std::string b =
      "b.txt: signed 2027-01-03T00:23:06Z by token \"release\" key 1 (CKM_SHA512_RSA_PKCS) for client "
      "\"runner \\\"7\\\"\", uid 998, pid 4242, ssh \"192.0.2.7 52314\" (line 2)\n";
  const std::string a_third =
      "a.txt: signed 2027-01-03T00:23:06Z by token \"release\" key 1 (CKM_SHA256_RSA_PKCS) for client \"runner-8\", "
      "uid 998, pid 4242 (line 3)\n";
  const ToolRun both = Shell("orvane log find signatures.log a.txt b.txt");
  EXPECT_EQ(both.exit_code, 0) << both.err;
  // Records come in log order, not grouped by operand: a.txt, b.txt, then a.txt again.
  EXPECT_EQ(both.out, a_first + b + a_third);

  const ToolRun missing = Shell("orvane log find signatures.log c.txt b.txt");
  // One unsigned file makes the exit code 1, even though the record of the other file is still
  // printed.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, b);
  EXPECT_EQ(missing.err, "orvane log find: c.txt: not signed in signatures.log\n");

  // sha256sum's and sha512sum's answer, in either case.
  std::string upper = DigestOf("b.txt", "SHA512");
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const ToolRun by_digest = Shell("orvane log find signatures.log --digest " + upper);
  EXPECT_EQ(by_digest.exit_code, 0) << by_digest.err;
  // The digest stands where the file name would, in lower case although it was given in upper
  // case.
  EXPECT_EQ(by_digest.out, DigestOf("b.txt", "SHA512") + b.substr(b.find(':')));

  // A damaged line is named and passed over.
  Write("damaged.log", ThreeLines()[0] + "junk\n" + ThreeLines()[1]);
  const ToolRun damaged = Shell("orvane log find damaged.log b.txt");
  EXPECT_EQ(damaged.exit_code, 0);
  EXPECT_EQ(damaged.out, b.substr(0, b.find("(line 2)")) + "(line 3)\n");
  EXPECT_EQ(damaged.err, "orvane log find: damaged.log: line 2 is not a record (not JSON); skipped\n");
}

TEST_F(ToolLogTest, Refusals) {
  Write("signatures.log", Joined(ThreeLines()));
  struct Case {
    const char* name;
    std::string command;
    std::string err;
  };
  // Each digest case isolates one reason. 64 times 'a' is a well-formed SHA-256 value, so only its
  // pairing with a file is refused; 63 characters fail by length; 63 plus 'g' has the right length
  // but one character that is not hex.
  const std::vector<Case> cases = {
      {"check: no log", "orvane log check nothere.log", "orvane log check: cannot open nothere.log: No such file or directory\n"},
      {"find: no log", "orvane log find nothere.log a.txt", "orvane log find: cannot open nothere.log: No such file or directory\n"},
      {"find: no file", "orvane log find signatures.log nothere.txt",
       "orvane log find: cannot open nothere.txt: No such file or directory\n"},
      {"find: nothing to look for", "orvane log find signatures.log",
       "orvane log find: missing FILE or --digest (see 'orvane log find --help')\n"},
      {"find: both", "orvane log find signatures.log --digest " + std::string(64, 'a') + " a.txt",
       "orvane log find: --digest and FILE exclude one another (see 'orvane log find --help')\n"},
      {"find: a digest of no SHA-2 length", "orvane log find signatures.log --digest " + std::string(63, 'a'),
       "orvane log find: --digest: '" + std::string(63, 'a') +
           "' is not the hex of a SHA-256, SHA-384 or SHA-512 digest (see 'orvane log find --help')\n"},
      {"find: not hex", "orvane log find signatures.log --digest " + std::string(63, 'a') + "g",
       "orvane log find: --digest: '" + std::string(63, 'a') +
           "g' is not the hex of a SHA-256, SHA-384 or SHA-512 digest (see 'orvane log find --help')\n"},
      {"log: no subcommand", "orvane log", "orvane log: missing subcommand: check or find (see 'orvane log --help')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Shell(c.command);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace Orvane::testing
