// SPDX-License-Identifier: Apache-2.0
// The signature log's writer: the chain over appends from many processes at once, the log it refuses
// to build on, and a write cut short.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "signature_log.hpp"
#include "signature_log/record.hpp"

namespace OrvanePkcs11 {
namespace {

namespace Log = Orvane::SignatureLog;

// Gives each test an empty folder of its own and a fixed signature and caller to log. The tests
// append through AppendToSignatureLog and then judge the file itself, either byte for byte with
// Text or record by record with ReadChain.
class SignatureLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("orvane_signature_log_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Binary mode keeps the comparison exact to the byte. A file that cannot be opened reads as
  // empty text.
  static std::string Text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Write(const std::filesystem::path& path, const std::string& text) {
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the next read or append.
    std::ofstream(path, std::ios::binary) << text;
  }

  // Every line of `log` as a record, checking that each `prev` is the chain value of the line before.
  static std::vector<Log::Record> ReadChain(const std::filesystem::path& log) {
    std::vector<Log::Record> records;
    std::istringstream lines(Text(log));
    std::string line;
    std::string prev(Log::kFirstPrev);
    while (std::getline(lines, line)) {
      std::string why;
      auto record = Log::ParseLine(line, why);
      EXPECT_TRUE(record) << "line " << records.size() + 1 << ": " << why;
      // Without a parsed record there is nothing to compare the next line with, so the records
      // read so far are returned and the size checks of the callers see a short log.
      if (!record) break;
      EXPECT_EQ(record->prev, prev) << "line " << records.size() + 1;
      // getline strips the newline, but the chain value covers the line as stored, so it is put
      // back before hashing.
      prev = Log::ChainValue(line + "\n");
      records.push_back(*record);
    }
    return records;
  }

  std::filesystem::path folder_;
  // The 28 bytes not listed are zero. Keep this above signed_: members are initialised in
  // declaration order, and signed_ is built from it.
  const std::array<std::uint8_t, 32> digest_ = {0xde, 0xad, 0xbe, 0xef};
  SignedDigest signed_ = {"release", 2, "CKM_SHA256_RSA_PKCS", Orvane::HashAlgorithm::kSha256, digest_};
  Caller caller_ = {"runner-7", 998, "192.0.2.7 52314"};
};

TEST_F(SignatureLogTest, EachSignatureAppendsOneChainedLine) {
  const auto log = folder_ / "signatures.log";
  for (int i = 0; i < 3; ++i) AppendToSignatureLog(log, signed_, caller_);
  const auto records = ReadChain(log);
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0].prev, Log::kFirstPrev);
  for (const auto& record : records) {
    EXPECT_EQ(record.token, "release");
    EXPECT_EQ(record.key, 2);
    EXPECT_EQ(record.mechanism, "CKM_SHA256_RSA_PKCS");
    EXPECT_EQ(record.hash, "sha256");
    // Four bytes give the 8 hex digits, and the 28 zero bytes give the other 56.
    EXPECT_EQ(record.digest, "deadbeef" + std::string(56, '0'));
    EXPECT_EQ(record.client, "runner-7");
    EXPECT_EQ(record.uid, 998);
    // The caller passes no process id, so this one is the writer's own. The test with many
    // processes relies on that to tell its children apart.
    EXPECT_EQ(record.pid, getpid());
    EXPECT_EQ(record.ssh, "192.0.2.7 52314");
  }
  struct stat status {};
  ASSERT_EQ(stat(log.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST_F(SignatureLogTest, ManyProcessesKeepOneWholeChain) {
  const auto log = folder_ / "signatures.log";
  constexpr int kProcesses = 8;
  constexpr int kLines = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      try {
        for (int i = 0; i < kLines; ++i) AppendToSignatureLog(log, signed_, caller_);
      } catch (...) {
        status = 1;
      }
      // _exit skips the rest of the test and TearDown, which would otherwise delete the folder
      // while other children still append to it.
      _exit(status);
    }
    children.push_back(child);
  }
  // No child is reaped until all are forked, so their ids stay distinct, and the log is read only
  // once every writer has ended.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto records = ReadChain(log);
  ASSERT_EQ(records.size(), std::size_t{kProcesses * kLines});
  std::map<std::int64_t, int> per_process;
  for (const auto& record : records) ++per_process[record.pid];
  ASSERT_EQ(per_process.size(), std::size_t{kProcesses});
  // The total of 320 lines could hide one child's loss behind another's surplus, so each must have
  // its 40. A child with no line counts as 0 here.
  for (const pid_t child : children) EXPECT_EQ(per_process[child], kLines);
}

TEST_F(SignatureLogTest, RefusesALogItCannotBuildOn) {
  const auto good = folder_ / "good.log";
  AppendToSignatureLog(good, signed_, caller_);
  const std::string good_text = Text(good);
  // The digest alone takes 64 characters, so 40 bytes end inside the record, before its newline.
  const std::string torn_tail = good_text.substr(0, 40);
  struct Case {
    const char* name;
    std::string file;      // in folder_
    std::string contents;  // written first, unless empty
    std::string message;   // what the error says after "signature log 'PATH': "
  };
  const std::vector<Case> cases = {
      {"folder missing", "missing/signatures.log", "", "cannot open: No such file or directory"},
      {"a folder", "folder.log", "", "cannot open: Is a directory"},
      {"a FIFO", "fifo.log", "", "not a regular file"},
      {"torn last line", "torn.log", good_text + torn_tail,
       "its last line is torn (no newline at its end): nothing is signed until it is repaired (see 'orvane log "
       "check')"},
      {"last line not a record", "junk.log", good_text + "{\"time\":1}\n",
       "its last line is not a record (no text field \"prev\"): nothing is signed until it is repaired (see "
       "'orvane log check')"},
      {"empty last line", "blank.log", good_text + "\n",
       "its last line is not a record (not JSON): nothing is signed until it is repaired (see 'orvane log check')"},
      {"one line too long", "long.log", std::string(Log::kMaxLineBytes + 10, 'x') + "\n",
       "its last line is not a record (too long): nothing is signed until it is repaired"},
  };
  std::filesystem::create_directory(folder_ / "folder.log");
  // Opening a FIFO for writing normally blocks until a reader appears, and none does here, so the
  // writer has to refuse it without waiting.
  ASSERT_EQ(mkfifo((folder_ / "fifo.log").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto log = folder_ / c.file;
    // The first three cases have no contents: their path is missing, a folder or a FIFO, and is
    // left as it is.
    if (!c.contents.empty()) Write(log, c.contents);
    try {
      AppendToSignatureLog(log, signed_, caller_);
      ADD_FAILURE() << "appended";
    } catch (const SignatureLogError& error) {
      EXPECT_EQ(error.what(), "signature log '" + log.string() + "': " + c.message);
    }
    // A refusal must also leave the log as it was, with nothing added or repaired.
    if (!c.contents.empty()) {
      EXPECT_EQ(Text(log), c.contents);
    }
  }
}

TEST_F(SignatureLogTest, AWriteCutShortIsTakenBack) {
  const auto log = folder_ / "signatures.log";
  AppendToSignatureLog(log, signed_, caller_);
  const std::string before = Text(log);
  // The file may grow by only 10 bytes: the next line's write stops part-way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal kills a process that writes past its limit. Ignored, it lets the
    // write return to the code under test.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {before.size() + 10, before.size() + 10};
    // The child reports by exit status: 0 for the expected error, 1 if the append went through, 2
    // for another message, 3 if the limit could not be set.
    int status = 3;
    if (setrlimit(RLIMIT_FSIZE, &limit) == 0) {
      try {
        AppendToSignatureLog(log, signed_, caller_);
        status = 1;
      } catch (const SignatureLogError& error) {
        // A write that crosses the limit returns a short count and no error code, so the message
        // expected is the one for a full disk, not the one for a file too large.
        status = std::string(error.what()).ends_with("cannot write its line: No space left on device") ? 0 : 2;
      }
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Text(log), before);
  // A remnant of the cut line would make this append fail as a torn last line. Its success, with
  // two chained records, shows the log is still usable.
  AppendToSignatureLog(log, signed_, caller_);
  EXPECT_EQ(ReadChain(log).size(), 2U);
}

}  // namespace
}  // namespace OrvanePkcs11
