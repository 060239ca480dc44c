// SPDX-License-Identifier: Apache-2.0
// Key material files: the byte layout, the refusals of damaged files, Load and Save.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <openssl/evp.h>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

// Tests the version-1 key material format from two sides: files assembled here byte by byte, and
// the library's own Serialize, Parse, Save and Load. The helpers build a good file, and the
// table-driven cases then damage it at fixed offsets and match the reported reason. A file is an
// 8-byte magic, a version, twelve words, a mask, two length-prefixed records and a SHA-256 of
// everything before it, with numbers stored low byte first. The on-disk tests each work in a fresh
// temporary directory and check what Save leaves there: contents, mode, links and stray
// temporaries. Several compare a sorted directory listing with the one expected.
void PutUint32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // The lowest byte goes out first: 0x03020100 is appended as 00 01 02 03.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The digest length is fixed at 32, so OpenSSL's length output is passed as null. The check is an
// EXPECT because gtest's ASSERT macros return without a value and cannot be used in a function
// that returns one.
std::vector<std::uint8_t> Sha256(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> digest(32);
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr), 1);
  return digest;
}

// A key material file laid out field by field, written independently of the library's writer.
std::vector<std::uint8_t> HandMadeFile(const std::array<std::uint32_t, 12>& words, std::uint32_t mask,
                                       const std::vector<std::uint8_t>& record1,
                                       const std::vector<std::uint8_t>& record2) {
  // A string_view over the literal leaves out the terminating zero, so the magic takes 8 bytes and
  // the version starts at offset 8.
  const std::string_view magic = "ORVANEKM";
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  PutUint32(out, 1);
  for (const std::uint32_t word : words) PutUint32(out, word);
  PutUint32(out, mask);
  // With the fixed fields in front, this length sits at offsets 64 to 67 and record 1 starts at
  // 68. The damage cases below rely on both numbers.
  PutUint32(out, static_cast<std::uint32_t>(record1.size()));
  out.insert(out.end(), record1.begin(), record1.end());
  PutUint32(out, static_cast<std::uint32_t>(record2.size()));
  out.insert(out.end(), record2.begin(), record2.end());
  // Taken before it is appended, so the digest covers the magic through the end of record 2 but
  // not itself.
  const auto digest = Sha256(out);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// Rewrites the digest after a change, so that only the change itself is at fault.
std::vector<std::uint8_t> Redigested(std::vector<std::uint8_t> file) {
  // The input must already end in a 32-byte digest; with fewer than 32 bytes the subtraction would
  // wrap around.
  file.resize(file.size() - 32);
  const auto digest = Sha256(file);
  file.insert(file.end(), digest.begin(), digest.end());
  return file;
}

// Written low byte first, the words come out as the bytes 00, 01, 02 up to 2F, so a swapped word
// or a reversed byte order shows up at once in a comparison.
const std::array<std::uint32_t, 12> kWords = {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C,
                                              0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C,
                                              0x23222120, 0x27262524, 0x2B2A2928, 0x2F2E2D2C};
// Its four bytes differ from each other, so a wrong byte order cannot go unnoticed.
constexpr std::uint32_t kMask = 0xDEADBEEF;

// Checks both directions against the hand-made file: Parse must find each field, and Serialize
// must give back the same bytes, digest included. The records differ in length and content, so
// mixing them up would fail.
TEST(KeyMaterialFileTest, ReadsTheLayoutFieldByFieldAndWritesItBack) {
  const std::vector<std::uint8_t> record1(1200, 0x11);
  const std::vector<std::uint8_t> record2 = {0x22, 0x23, 0x24};
  const auto file = HandMadeFile(kWords, kMask, record1, record2);
  // 72 is the fixed part: magic 8, version 4, words 48, mask 4 and two length fields of 4. Here
  // the total is 72 + 1200 + 3 + 32 = 1307 bytes.
  ASSERT_EQ(file.size(), 72 + record1.size() + record2.size() + 32);

  const KeyMaterial material = KeyMaterial::Parse(file);
  EXPECT_EQ(material.wrapped_words, kWords);
  EXPECT_EQ(material.scramble_key, kMask);
  EXPECT_EQ(material.key1_record, record1);
  EXPECT_EQ(material.key2_record, record2);
  EXPECT_EQ(material.Serialize(), file);
}

// Covers both ends of the record length. Absent and empty look the same in the file, so the
// difference is lost on a round trip: both come back as empty records.
TEST(KeyMaterialFileTest, EmptyAndAbsentRecordsAreWrittenAsLengthZero) {
  KeyMaterial material;
  material.wrapped_words = kWords;
  material.scramble_key = kMask;
  // Record 1 is left unset while record 2 is set but empty, which puts both kinds into one file.
  material.key2_record = std::vector<std::uint8_t>{};
  const auto file = material.Serialize();
  EXPECT_EQ(file, HandMadeFile(kWords, kMask, {}, {}));
  const KeyMaterial parsed = KeyMaterial::Parse(file);
  EXPECT_EQ(parsed.key1_record, std::vector<std::uint8_t>{}) << "a length of 0 is an empty record";
  EXPECT_EQ(parsed.key2_record, std::vector<std::uint8_t>{});

  // Exactly 64 KiB is the longest record.
  material.key1_record = std::vector<std::uint8_t>(64 * 1024, 0x5A);
  EXPECT_EQ(KeyMaterial::Parse(material.Serialize()).key1_record, material.key1_record);
  // One byte over the bound: 65537, where 65536 was accepted just above. The writer must refuse
  // it, as the reader does in the damage cases.
  material.key1_record->push_back(0);
  EXPECT_THROW(material.Serialize(), KeyMaterialError);
  material.wrapped_words.reset();
  EXPECT_THROW(material.Serialize(), KeyMaterialError);
}

// An empty record is valid as far as the file goes, so Parse accepts it and the failure appears on
// signing with that key. The other key must go on working.
TEST(KeyMaterialFileTest, EmptyRecordIsReportedWhenItsKeyIsUsed) {
  KeyMaterial wrapped = WrapKeyMaterial(TestKey1(), TestKey2());
  wrapped.key1_record = std::vector<std::uint8_t>{};
  // Going through Serialize and Parse shows that the empty record survives the file format before
  // it is installed for signing.
  InstallMaterial(KeyMaterial::Parse(wrapped.Serialize()));
  Signature signature;
  try {
    CapturedStdout([&] { signature.Sign(Bytes("abc"), 1); });
    ADD_FAILURE() << "expected ArgumentException";
  } catch (const ArgumentException& error) {
    // The exception is identified by its parameter name, which tells it apart from an
    // ArgumentException raised for another argument.
    EXPECT_EQ(error.ParamName(), "cipherText");
  }
  std::optional<std::vector<std::uint8_t>> signed_bytes;
  CapturedStdout([&] { signed_bytes = signature.Sign(Bytes("abc"), 2); });
  ASSERT_TRUE(signed_bytes);
  // The expected signature comes from OpenSSL with the plain test key, so it does not depend on
  // the code under test.
  EXPECT_EQ(*signed_bytes, OpenSslSign(TestKey2(), Bytes("abc")));
  SetKeyMaterial(nullptr);
}

// One row of the table: `damage` receives its own copy of the good file and returns the bytes to
// parse, so rows cannot affect one another.
struct DamagedCase {
  std::string name;
  std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> damage;
  std::string expected_message;  // a part of the message
};

class DamagedFileTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFileTest, IsRefusedWithItsReason) {
  // Offsets in this file, which the rows use as plain numbers: version 8, words 12 to 59, mask 60
  // to 63, length of record 1 at 64, record 1 at 68 to 1267, length of record 2 at 1268, record 2
  // at 1272 to 2471, digest 2472 to 2503. Changing a record size here moves the later ones.
  const auto good =
      HandMadeFile(kWords, kMask, std::vector<std::uint8_t>(1200, 1), std::vector<std::uint8_t>(1200, 2));
  const auto damaged = GetParam().damage(good);
  try {
    KeyMaterial::Parse(damaged);
    FAIL() << "parsed a damaged file";
  } catch (const KeyMaterialError& error) {
    // Only a part of the message is compared, so its wording may grow around the reason. The full
    // text is printed on a mismatch.
    EXPECT_NE(std::string(error.what()).find(GetParam().expected_message), std::string::npos) << error.what();
  }
}

// Meant for cutting only: a size beyond the end would pad the file with zeros. The digest is not
// renewed.
std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> file, std::size_t size) {
  file.resize(size);
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DamagedFileTest,
    ::testing::Values(
        DamagedCase{"Empty", [](auto) { return std::vector<std::uint8_t>{}; }, "truncated"},
        DamagedCase{"MagicOnly", [](auto f) { return Truncated(f, 8); }, "truncated"},
        DamagedCase{"WrongMagic",
                    [](auto f) {
                      f[7] = 'X';
                      return Redigested(f);
                    },
                    "wrong magic"},
        DamagedCase{"NotAKeyMaterialFile",
                    [](auto) {
                      return std::vector<std::uint8_t>{'-', '-', '-'};
                    },
                    "wrong magic"},
        DamagedCase{"UnknownVersion",
                    [](auto f) {
                      f[8] = 4;
                      return Redigested(f);
                    },
                    "unknown format version 4"},
        DamagedCase{"VersionZero",
                    [](auto f) {
                      f[8] = 0;
                      return Redigested(f);
                    },
                    "unknown format version 0"},
        DamagedCase{"EndsInTheWrappedWords", [](auto f) { return Truncated(f, 40); }, "truncated"},
        DamagedCase{"EndsInTheRecordOfKey1", [](auto f) { return Truncated(f, 68 + 600); },
                    "record of key 1"},
        DamagedCase{"EndsInTheLengthOfKey2", [](auto f) { return Truncated(f, 68 + 1200 + 2); }, "truncated"},
        DamagedCase{"EndsInTheDigest", [](auto f) { return Truncated(f, f.size() - 1); }, "truncated"},
        DamagedCase{"TrailingByte",
                    [](auto f) {
                      f.push_back(0);
                      return f;
                    },
                    "trailing bytes: 1"},
        DamagedCase{"RecordLongerThan64KiB",
                    [](auto f) {
                      // The length field alone says 64 KiB + 1; the bytes need not be there.
                      f[64] = 0x01, f[65] = 0x00, f[66] = 0x01, f[67] = 0x00;
                      return f;
                    },
                    "longer than 64 KiB"},
        DamagedCase{"HugeLengthOfKey2",
                    [](auto f) {
                      std::fill_n(f.begin() + 68 + 1200, 4, 0xFF);
                      return f;
                    },
                    "record of key 2 is 4294967295 bytes"},
        DamagedCase{"ChangedRecordByte",
                    [](auto f) {
                      f[100] ^= 0x01;
                      return f;
                    },
                    "damaged"},
        DamagedCase{"ChangedMask",
                    [](auto f) {
                      f[60] ^= 0x80;
                      return f;
                    },
                    "damaged"},
        DamagedCase{"ChangedDigest",
                    [](auto f) {
                      f.back() ^= 0x01;
                      return f;
                    },
                    "damaged"}),
    [](const auto& row) { return row.param.name; });

// Every prefix of a good file is refused, never read past its end.
TEST(KeyMaterialFileTest, EveryPrefixIsRefused) {
  // With records of 3 and 2 bytes the file is 72 + 5 + 32 = 109 bytes, so trying each length from
  // 0 to 108 stays cheap.
  const auto good = HandMadeFile(kWords, kMask, {1, 2, 3}, {4, 5});
  for (std::size_t size = 0; size < good.size(); ++size) {
    // Each prefix is copied into a vector of its own size. A span into `good` would still have the
    // valid remaining bytes behind it, and a read past the end could go unnoticed.
    const std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(KeyMaterial::Parse(prefix), KeyMaterialError) << size << " bytes";
  }
}

// Gives each test an empty directory of its own, removed with its contents afterwards. Tests can
// therefore count or list everything in it without interference from other runs.
class KeyMaterialFileOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and it
    // holds the real name only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// Saves over an existing file, so the checks cover replacement as well: the old text must be gone,
// and the mode must be 0600 whatever mode the earlier file had.
TEST_F(KeyMaterialFileOnDiskTest, SaveWritesOwnerOnlyAtomicallyAndLoadReadsItBack) {
  const KeyMaterial material = WrapKeyMaterial(TestKey1(), TestKey2());
  const auto path = dir_ / "material.okm";
  { std::ofstream(path) << "old contents"; }
  material.Save(path);

  EXPECT_EQ(ReadFile(path.string()), material.Serialize());
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode holds together with the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "a temporary file was left";

  const KeyMaterial loaded = KeyMaterial::Load(path);
  EXPECT_EQ(loaded.Serialize(), material.Serialize());
}

TEST_F(KeyMaterialFileOnDiskTest, FileErrorsNameTheFile) {
  const auto missing = dir_ / "missing.okm";
  const auto damaged = dir_ / "damaged.okm";
  auto bytes = WrapKeyMaterial(TestKey1(), TestKey2()).Serialize();
  // Flips one bit and leaves the digest stale, so Load gets as far as reading the file and then
  // refuses its contents.
  bytes[200] ^= 0x01;
  {
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // 204800 bytes, while the largest version-1 file is 72 + 2 * 65536 + 32 = 131176. The text does
  // not start with the magic either, so the expected reason shows that the size is judged first.
  const auto oversized = dir_ / "oversized.okm";
  { std::ofstream(oversized, std::ios::binary) << std::string(200 * 1024, 'x'); }

  // kFile is expected where the file system refuses, kContents where the bytes were read but are
  // not acceptable. Errors of the second kind start with the path itself; those of the first quote
  // it within the message.
  const struct {
    std::string name;
    std::function<void()> call;
    std::string expected_start;
    std::string expected_reason;
    KeyMaterialError::Cause expected_cause;
  } cases[] = {
      {"load missing", [&] { KeyMaterial::Load(missing); }, "cannot open '" + missing.string() + "'",
       "No such file", KeyMaterialError::Cause::kFile},
      {"load damaged", [&] { KeyMaterial::Load(damaged); }, damaged.string() + ": ", "damaged",
       KeyMaterialError::Cause::kContents},
      {"load oversized", [&] { KeyMaterial::Load(oversized); }, oversized.string() + ": ", "larger than any",
       KeyMaterialError::Cause::kContents},
      {"load directory", [&] { KeyMaterial::Load(dir_); }, "cannot read '" + dir_.string() + "'", "",
       KeyMaterialError::Cause::kFile},
      {"save into missing directory",
       [&] { WrapKeyMaterial(TestKey1(), TestKey2()).Save(dir_ / "no" / "m.okm"); },
       "cannot create a temporary file for '" + (dir_ / "no" / "m.okm").string(), "",
       KeyMaterialError::Cause::kFile},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const KeyMaterialError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with(c.expected_start)) << c.name << ": " << message;
      EXPECT_NE(message.find(c.expected_reason), std::string::npos) << c.name << ": " << message;
      EXPECT_EQ(error.GetCause(), c.expected_cause) << c.name;
    }
  }
}

// The files in `dir`, so that a test can tell that no temporary file was left.
std::vector<std::string> FileNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no specified order. Sorting makes listings comparable, and it means
  // that the expected lists in the tests must be written in sorted order too.
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary files of a save that was killed mid-write are removed by the next save of that file: only
// regular files named as its temporaries are ("PATH.orvane-tmp-PID-XXXXXX"), and only a dead writer's.
TEST_F(KeyMaterialFileOnDiskTest, SaveRemovesOnlyTheTemporariesOfDeadWriters) {
  // Only the first name meets all the conditions for removal. Each of the others breaks one of
  // them: a live process, a suffix that is too short, a process id that is not a number, or a
  // different target file.
  const std::vector<std::string> names = {
      "m.okm.orvane-tmp-999999999-abcdef",  // a process id above any the kernel gives: dead
      "m.okm.orvane-tmp-1-abcdef",          // init: alive
      "m.okm.orvane-tmp-999999999-abcde",   // five characters: not one of ours
      "m.okm.orvane-tmp-x999999999-abcdef",
      "other.okm.orvane-tmp-999999999-abcdef",  // another file's
  };
  for (const auto& name : names) std::ofstream(dir_ / name) << "left over";
  // The name is that of a dead writer's temporary in every respect, but it belongs to a directory,
  // so it has to stay.
  std::filesystem::create_directory(dir_ / "m.okm.orvane-tmp-999999998-abcdef");

  WrapKeyMaterial(TestKey1(), TestKey2()).Save(dir_ / "m.okm");
  EXPECT_EQ(FileNames(dir_), (std::vector<std::string>{
                                 "m.okm",
                                 "m.okm.orvane-tmp-1-abcdef",
                                 "m.okm.orvane-tmp-999999998-abcdef",
                                 "m.okm.orvane-tmp-999999999-abcde",
                                 "m.okm.orvane-tmp-x999999999-abcdef",
                                 "other.okm.orvane-tmp-999999999-abcdef",
                             }));
}

// Key material is never written into a device or a pipe, whether the path names it or links to it;
// a directory is refused the same way. Each target is left as it was.
TEST_F(KeyMaterialFileOnDiskTest, SaveRefusesTargetsThatAreNotRegularFiles) {
  const auto device = dir_ / "nulldev";
  // Making a device node needs a privilege that test runs often lack. EPERM is then accepted and
  // the device rows are skipped; another error fails the test.
  const bool have_device = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (!have_device) {
    ASSERT_EQ(errno, EPERM) << "mknod " << device;
  }
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder");
  // The link is made even if the device could not be, as a symbolic link may point to nothing. It
  // must then not be used as a case, because Save replaces a dangling link instead of refusing it.
  std::filesystem::create_symlink(device, dir_ / "link-to-device");
  std::filesystem::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
  // Taken after the setup, so the comparison at the end holds with or without the device.
  const auto before = FileNames(dir_);

  const struct {
    std::string target;
    std::string kind;
    std::filesystem::file_type type_after;
  } cases[] = {
      {"nulldev", "a character device", std::filesystem::file_type::character},
      {"link-to-device", "a character device", std::filesystem::file_type::character},
      {"fifo", "a FIFO", std::filesystem::file_type::fifo},
      {"link-to-fifo", "a FIFO", std::filesystem::file_type::fifo},
      {"folder", "a directory", std::filesystem::file_type::directory},
  };
  const KeyMaterial material = WrapKeyMaterial(TestKey1(), TestKey2());
  for (const auto& c : cases) {
    if (!have_device && c.kind == "a character device") {
      std::cout << "not run without the right to make devices: " << c.target << "\n";
      continue;
    }
    const auto path = dir_ / c.target;
    try {
      material.Save(path);
      ADD_FAILURE() << c.target << ": saved";
    } catch (const KeyMaterialError& error) {
      // The whole message is compared: it must quote the path that was passed in, not the link's
      // target, while the kind describes what the link leads to.
      EXPECT_EQ(std::string(error.what()),
                "cannot replace '" + path.string() + "': it is " + c.kind + ", not a regular file");
      EXPECT_EQ(error.GetCause(), KeyMaterialError::Cause::kFile) << c.target;
    }
    // status() follows links, so for the link rows this is the type of the target. A link replaced
    // by a saved file would show up here as a regular file.
    EXPECT_EQ(std::filesystem::status(path).type(), c.type_after) << c.target;
  }
  if (have_device) {
    struct stat info {};
    ASSERT_EQ(stat(device.c_str(), &info), 0);
    // The type alone would not reveal a different device under the same name, so the device
    // numbers are compared too.
    EXPECT_EQ(info.st_rdev, makedev(1, 3));
  }
  EXPECT_EQ(FileNames(dir_), before) << "a temporary file was left, or a target replaced";
}

// A path through /proc/PID/fd (as /dev/stdout is) names an open descriptor: replacing it would replace
// the link, so it is refused, and the file behind it is left alone.
TEST_F(KeyMaterialFileOnDiskTest, SaveRefusesAPathThatNamesAnOpenDescriptor) {
  const auto behind = dir_ / "behind-the-descriptor";
  { std::ofstream(behind) << "old contents"; }
  // Opened without O_TRUNC, so the old contents survive the open. The descriptor has to stay open
  // until Save has returned, or the /proc entry would lead nowhere.
  const int fd = open(behind.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto link = dir_ / "link-to-descriptor";
  // Adds one more hop: the path given to Save is an ordinary link, and only its target is the
  // descriptor entry. Looking at the given path alone would miss it.
  std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), link);
  try {
    WrapKeyMaterial(TestKey1(), TestKey2()).Save(link);
    ADD_FAILURE() << "saved";
  } catch (const KeyMaterialError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot replace '" + link.string() + "': it names an open file descriptor, not a file");
    EXPECT_EQ(error.GetCause(), KeyMaterialError::Cause::kFile);
  }
  close(fd);
  // is_symlink looks at the link itself, so this fails if Save has put a regular file in its
  // place.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::file_size(behind), std::string("old contents").size());
}

// A missing target is created, and a symbolic link to a regular file is itself replaced: the file it
// pointed to keeps its contents.
TEST_F(KeyMaterialFileOnDiskTest, SaveReplacesALinkToARegularFileAndCreatesAMissingOne) {
  const KeyMaterial material = WrapKeyMaterial(TestKey1(), TestKey2());
  const auto pointed_to = dir_ / "elsewhere.okm";
  const std::string old_contents = "old contents";
  { std::ofstream(pointed_to) << old_contents; }
  const auto link = dir_ / "link.okm";
  std::filesystem::create_symlink(pointed_to, link);
  material.Save(link);
  // symlink_status does not follow links. status() would report a regular file even if the link
  // were still there.
  EXPECT_EQ(std::filesystem::symlink_status(link).type(), std::filesystem::file_type::regular);
  EXPECT_EQ(ReadFile(link.string()), material.Serialize());
  EXPECT_EQ(ReadFile(pointed_to.string()),
            std::vector<std::uint8_t>(old_contents.begin(), old_contents.end()));

  const auto dangling = dir_ / "dangling.okm";
  // The target does not exist. Save must replace the link and not create "nowhere" through it; the
  // final listing, which lacks that name, confirms this.
  std::filesystem::create_symlink(dir_ / "nowhere", dangling);
  material.Save(dir_ / "new.okm");
  material.Save(dangling);
  EXPECT_EQ(ReadFile((dir_ / "new.okm").string()), material.Serialize());
  EXPECT_EQ(ReadFile(dangling.string()), material.Serialize());
  EXPECT_EQ(FileNames(dir_),
            (std::vector<std::string>{"dangling.okm", "elsewhere.okm", "link.okm", "new.okm"}));
}

// Holds the process's file size limit at `bytes` for its lifetime, with SIGXFSZ ignored so that a
// write past the limit fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  // Lowers only the soft limit and keeps the hard one, since an unprivileged process could not
  // raise the hard limit again. The signal is ignored before the limit takes effect. Both settings
  // apply to the whole process, so other threads and other files are affected while the object
  // lives.
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  // Undoes the constructor in reverse: the limit is lifted first, so there is no moment when it is
  // in force while the signal could end the process.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  // A copy would restore the saved state a second time, possibly while the original still needs
  // its limit.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

// A save that fails after it has written part of the new file leaves the old file byte for byte.
TEST_F(KeyMaterialFileOnDiskTest, SaveThatFailsHalfWayLeavesTheOldFile) {
  const auto path = dir_ / "material.okm";
  const KeyMaterial old_material = WrapKeyMaterial(TestKey1(), TestKey2());
  old_material.Save(path);
  const auto old_bytes = ReadFile(path.string());

  // The keys are swapped so that the new contents differ from the old; otherwise the final
  // comparison could not tell whether the file had been replaced.
  const KeyMaterial new_material = WrapKeyMaterial(TestKey2(), TestKey1());
  // The test depends on this: a file of 1024 bytes or less would fit under the limit and the save
  // would succeed.
  ASSERT_GT(new_material.Serialize().size(), 1024u);
  try {
    // Lives inside the try block, so unwinding restores the limit before the catch block and the
    // checks after it run.
    const FileSizeLimit limit(1024);  // the write stops after 1024 of its bytes
    new_material.Save(path);
    ADD_FAILURE() << "saved past the file size limit";
  } catch (const KeyMaterialError& error) {
    // The system's text for EFBIG, showing that the save failed at the size limit and not for
    // another reason.
    EXPECT_NE(std::string(error.what()).find("File too large"), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadFile(path.string()), old_bytes);
  EXPECT_EQ(FileNames(dir_), std::vector<std::string>{"material.okm"}) << "a temporary file was left";
}

// A reader racing a saver only ever sees the old file or the new one, whole.
TEST_F(KeyMaterialFileOnDiskTest, ReaderDuringSavesSeesOnlyWholeFiles) {
  const auto path = dir_ / "material.okm";
  KeyMaterial shorter = WrapKeyMaterial(TestKey1(), TestKey2());
  // Emptying one record makes the two files differ in length as well as content, so a mixture or a
  // partly written file matches neither.
  shorter.key2_record = std::vector<std::uint8_t>{};
  const KeyMaterial longer = WrapKeyMaterial(TestKey2(), TestKey1());
  const auto shorter_bytes = shorter.Serialize();
  const auto longer_bytes = longer.Serialize();
  // The file must exist before the reader starts, as its first read may come before the first save
  // in the loop.
  shorter.Save(path);

  std::atomic<bool> saving = true;
  // Plain counters are enough: only the reader thread changes them, and the main thread looks at
  // them after join().
  std::size_t reads = 0;
  std::size_t torn = 0;
  std::thread reader([&] {
    while (saving.load()) {
      const auto seen = ReadFile(path.string());
      ++reads;
      if (seen != shorter_bytes && seen != longer_bytes) ++torn;
    }
  });
  // Even rounds save the longer file. The first round thus already changes the shorter one saved
  // above, and each later save changes the contents again.
  for (int i = 0; i < 100; ++i) (i % 2 == 0 ? longer : shorter).Save(path);
  saving = false;
  reader.join();
  EXPECT_EQ(torn, 0u) << "of " << reads << " reads";
  // Without at least one read, a count of zero torn reads would prove nothing.
  EXPECT_GT(reads, 0u);
}

}  // namespace
}  // namespace Orvane::testing
