// SPDX-License-Identifier: Apache-2.0
// Proves that Sign, Verify, their batch and digest forms, every failing key load, the part of
// WrapKeyMaterial that is ours, the reading and writing of passphrase-protected key material files and
// the orvane tool's own reads of passphrases, key material and private key files leave no key material,
// passphrase or derived key in freed memory, OpenSSL's allocations included.
//
// The scan itself (freed_memory_scanner.hpp) says what it looks at and what it cannot see.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>

#if defined(ORVANE_TOOL_SOURCES)
#include <unistd.h>

#include "commands.hpp"
#endif
#include "freed_memory_scanner.hpp"
#include "platform/scrypt.hpp"
#include "platform/secret_bytes.hpp"
#include "signing/key_material_file.hpp"
#include "swtpm.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

// Where the private part of a key-shape record starts: after the header, Modulus and Exponent.
constexpr std::size_t kPrivateStart = 36 + 256 + 3;

enum class Call { kSign, kVerify, kVerifyForged, kSignBatch, kVerifyBatch, kSignDigest, kWrap };
enum class Outcome { kSucceeds, kFalse, kArgumentException, kCryptographicException };

struct Case {
  const char* name;
  // Key 1's plaintext record; absent for an absent record.
  std::function<std::optional<SecretBytes>()> record;
  Call call = Call::kSign;
  Outcome outcome = Outcome::kSucceeds;
  std::function<void(KeyMaterial&)> damage = [](KeyMaterial&) {};
  std::int32_t key_no = 1;
};

SecretBytes Key1Record(std::vector<std::int32_t> sizes = {}, std::size_t record_size = 1200) {
  return PlainRecord(TestKey1(), std::move(sizes), record_size);
}

const Case kCases[] = {
    {"Sign", [] { return Key1Record(); }},
    {"SignWithKey2", [] { return Key1Record(); }, Call::kSign, Outcome::kSucceeds, [](KeyMaterial&) {}, 2},
    {"Verify", [] { return Key1Record(); }, Call::kVerify},
    {"VerifyForged", [] { return Key1Record(); }, Call::kVerifyForged, Outcome::kFalse},
    {"SignBatch", [] { return Key1Record(); }, Call::kSignBatch},
    {"VerifyBatch", [] { return Key1Record(); }, Call::kVerifyBatch},
    {"SignDigest", [] { return Key1Record(); }, Call::kSignDigest},
    {"SignBatchImportRefused",
     [] {
       SecretBytes record = Key1Record();
       record[kPrivateStart + 256 + 200] ^= 0x01;  // a byte of Q: P·Q is no longer the modulus
       return record;
     },
     Call::kSignBatch, Outcome::kCryptographicException},
    {"KeyNumberNamesNoKey", [] { return Key1Record(); }, Call::kSign, Outcome::kFalse, [](KeyMaterial&) {},
     3},
    {"AbsentRecord", [] { return std::optional<SecretBytes>(); }, Call::kSign, Outcome::kArgumentException},
    {"EmptyRecord", [] { return Key1Record(); }, Call::kVerify, Outcome::kArgumentException,
     [](KeyMaterial& m) { m.key1_record->clear(); }},
    {"PartialBlock", [] { return Key1Record(); }, Call::kSign, Outcome::kCryptographicException,
     [](KeyMaterial& m) { m.key1_record->resize(1200 - 5); }},
    {"ShortHeader", [] { return Key1Record({}, 32); }, Call::kSign, Outcome::kArgumentException},
    {"NegativeSize",
     [] {
       return Key1Record({256, 3, -1, 128, 128, 128, 128, 128});
     },
     Call::kSign, Outcome::kArgumentException},
    {"SizePastTheRecord",
     [] {
       return Key1Record({256, 3, 256, 128, 128, 128, 128, 1000});
     },
     Call::kVerify, Outcome::kArgumentException},
    {"ComponentLongerThanItsBuffer",
     [] {
       return Key1Record({256, 3, 256, 129, 128, 128, 128, 128});
     },
     Call::kSign, Outcome::kArgumentException},
    {"ImportRefused",
     [] {
       SecretBytes record = Key1Record();
       record[kPrivateStart + 256 + 200] ^= 0x01;  // a byte of Q: P·Q is no longer the modulus
       return record;
     },
     Call::kSign, Outcome::kCryptographicException},
    // The records WrapKeyMaterial makes are those of Key1Record and PlainRecord(TestKey2()). Its fresh
    // AES key and IV are drawn inside the call, so they cannot be looked for; what OpenSSL's key
    // decoders free is counted apart (see Scanning).
    {"WrapKeyMaterial", [] { return Key1Record(); }, Call::kWrap},
    {"ImportRefusedInCrtValues",
     [] {
       SecretBytes record = Key1Record();
       record[kPrivateStart + 256 + 2 * 128 + 100] ^= 0x01;  // a byte of DP
       return record;
     },
     Call::kVerify, Outcome::kCryptographicException},
};

class MemoryHygieneTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(hooks_installed) << "OpenSSL allocated before the hooks were installed";
    base_ = new std::vector<SecretWindow>();
    static const char* const key1[6] = {"key 1 D",  "key 1 P",  "key 1 Q",
                                        "key 1 DP", "key 1 DQ", "key 1 InverseQ"};
    static const char* const key2[6] = {"key 2 D",  "key 2 P",  "key 2 Q",
                                        "key 2 DP", "key 2 DQ", "key 2 InverseQ"};
    AddPrivateComponents(*base_, TestKey1(), key1);
    AddPrivateComponents(*base_, TestKey2(), key2);
    AddWindows(*base_, "AES key", TestAesKey());
    AddWindows(*base_, "IV", TestIv());
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
    SetKeyMaterial(nullptr);
  }

  static std::vector<SecretWindow>* base_;
};
std::vector<SecretWindow>* MemoryHygieneTest::base_ = nullptr;

TEST_P(MemoryHygieneTest, NoFreedBlockHoldsKeyMaterial) {
  const Case& row = GetParam();
  const std::optional<SecretBytes> record1 = row.record();
  const SecretBytes record2 = PlainRecord(TestKey2());
  KeyMaterial material = MaterialFromPlainRecords(record1, record2);
  row.damage(material);
  InstallMaterial(std::move(material));

  // Windows of the decrypted records that hold at least one private byte.
  std::vector<SecretWindow> windows(*base_);
  if (record1 && record1->size() > kPrivateStart)
    AddWindows(windows, "decrypted record 1", std::span(*record1).subspan(kPrivateStart - kWindow + 1));
  AddWindows(windows, "decrypted record 2", std::span(record2).subspan(kPrivateStart - kWindow + 1));
  std::sort(windows.begin(), windows.end());
  const std::vector<std::uint8_t> message = {'h', 'y', 'g', 'i', 'e', 'n', 'e'};
  std::vector<std::uint8_t> signature = OpenSslSign(TestKey1(), message);
  if (row.call == Call::kVerifyForged) signature[17] ^= 0x40;
  const std::vector<std::uint8_t> key1_pem = TestKey1();
  const std::vector<std::uint8_t> key2_pem = TestKey2();
  Sha256 hash;
  hash.Update(message);
  const std::array<std::uint8_t, 32> digest = hash.Final();

  Outcome outcome = Outcome::kFalse;
  std::string out;
  {
    const Scanning scanning(windows, /*decoder_blocks_apart=*/row.call == Call::kWrap);
    ::testing::internal::CaptureStdout();
    try {
      Signature s;
      bool succeeded = false;
      switch (row.call) {
        case Call::kSign:
          succeeded = s.Sign(message, row.key_no).has_value();
          break;
        case Call::kVerify:
        case Call::kVerifyForged:
          succeeded = s.Verify(message, signature, row.key_no);
          break;
        case Call::kSignBatch:
          succeeded =
              s.SignBatch(std::vector<std::span<const std::uint8_t>>(3, message), row.key_no).has_value();
          break;
        case Call::kVerifyBatch:
          succeeded = s.VerifyBatch(std::vector<SignedMessage>(3, SignedMessage{message, signature}),
                                    row.key_no) == std::vector<bool>(3, true);
          break;
        case Call::kSignDigest:
          succeeded = s.SignDigest(digest, row.key_no).has_value();
          break;
        case Call::kWrap:
          WrapKeyMaterial(key1_pem, key2_pem);
          succeeded = true;
          break;
      }
      outcome = succeeded ? Outcome::kSucceeds : Outcome::kFalse;
    } catch (const ArgumentException&) {
      outcome = Outcome::kArgumentException;
    } catch (const CryptographicException&) {
      outcome = Outcome::kCryptographicException;
    }
    out = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(row.outcome));
  EXPECT_FALSE(live.overflow) << "too many blocks alive at once to track";
  EXPECT_EQ(scanner.hit_count, 0u) << "blocks holding key material:\n" << DescribeHits();
  if (scanner.decoder_block_count > 0) {
    std::cout << scanner.decoder_block_count
              << " block(s) freed unwiped by OpenSSL's key decoders held key material (a known limit)\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryHygieneTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

// Passphrase-protected key material files. Secrets: the passphrase, the key derived from it (when
// the salt is known before the call) and the decrypted body. The body's windows that lie wholly in
// one record are left out: the records are the material's own, which Parse returns and which are
// not secret alone (they are the wrapped records, as in a version-1 file).
enum class FileCall { kParse, kSerialize };

struct FileCase {
  const char* name;
  FileCall call;
  const char* passphrase;  // the one the call is given; at least 16 bytes, to be found
  std::function<void(std::vector<std::uint8_t>&)> damage;  // of the file; none when empty
  bool loads;
};

constexpr const char* kFilePassphrase = "a passphrase long enough to be looked for in freed memory";
constexpr ScryptParameters kCheapScrypt{/*log2_n=*/4, /*r=*/1, /*p=*/1};

const FileCase kFileCases[] = {
    {"LoadVersion2", FileCall::kParse, kFilePassphrase, nullptr, true},
    {"LoadVersion2WithAWrongPassphrase", FileCall::kParse, "not the passphrase but as long as one", nullptr,
     false},
    // The body is decrypted before the tag is checked: those bytes must go too.
    {"LoadVersion2WithAChangedTag", FileCall::kParse, kFilePassphrase,
     [](std::vector<std::uint8_t>& file) { file.back() ^= 0x01; }, false},
    {"SaveVersion2", FileCall::kSerialize, kFilePassphrase, nullptr, true},
};

class FileMemoryHygieneTest : public ::testing::TestWithParam<FileCase> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(hooks_installed); }
};

TEST_P(FileMemoryHygieneTest, NoFreedBlockHoldsThePassphraseTheDerivedKeyOrTheBody) {
  const FileCase& row = GetParam();
  const KeyMaterial material = MaterialFromPlainRecords(PlainRecord(TestKey1()), PlainRecord(TestKey2()));
  std::vector<std::uint8_t> file = SerializeVersion2(material, kFilePassphrase, kCheapScrypt);
  if (row.damage) row.damage(file);

  std::vector<SecretWindow> windows;
  const std::string_view passphrase = row.passphrase;
  AddWindows(windows, "passphrase",
             {reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()});
  const SecretBytes derived =
      Scrypt::DeriveKey(passphrase, std::span(file).subspan(28, 16), kCheapScrypt.log2_n, kCheapScrypt.r,
                        kCheapScrypt.p, kMaxScryptMemory, 32);
  if (row.call == FileCall::kParse) AddWindows(windows, "derived key", derived);
  const std::vector<std::uint8_t> v1 = material.Serialize();
  const std::span<const std::uint8_t> body = std::span(v1).subspan(12, v1.size() - 12 - 32);
  const std::size_t record1_start = 56;
  const std::size_t record1_end = record1_start + material.key1_record->size();
  const std::size_t record2_start = record1_end + 4;
  for (std::size_t i = 0; i + kWindow <= body.size(); ++i) {
    const bool in_record1 = i >= record1_start && i + kWindow <= record1_end;
    const bool in_record2 = i >= record2_start;
    if (!in_record1 && !in_record2) AddWindows(windows, "decrypted body", body.subspan(i, kWindow));
  }
  std::sort(windows.begin(), windows.end());

  std::optional<KeyMaterial> loaded;
  std::optional<std::vector<std::uint8_t>> written;
  bool refused = false;
  {
    const Scanning scanning(windows, /*decoder_blocks_apart=*/false);
    try {
      if (row.call == FileCall::kParse) {
        loaded = KeyMaterial::Parse(file, passphrase);
      } else {
        written = SerializeVersion2(material, passphrase, kCheapScrypt);
      }
    } catch (const KeyMaterialError& error) {
      refused = error.GetCause() == KeyMaterialError::Cause::kWrongPassphrase;
    }
  }
  EXPECT_EQ(loaded.has_value() || written.has_value(), row.loads);
  EXPECT_EQ(refused, !row.loads);
  if (loaded) {
    EXPECT_EQ(loaded->Serialize(), v1);
  }
  EXPECT_FALSE(live.overflow) << "too many blocks alive at once to track";
  EXPECT_EQ(scanner.hit_count, 0u) << "blocks holding a passphrase, a derived key or a body:\n"
                                   << DescribeHits();
}

INSTANTIATE_TEST_SUITE_P(Cases, FileMemoryHygieneTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& row) {
                           return std::string(row.param.name);
                         });

// Key material files sealed by a TPM (a swtpm of the test's own), loaded and then a key of it loaded.
// Secrets: the unsealed key, the decrypted body (as for version 2, the windows wholly in a record left
// out), and, as for every signature, the records' AES key and IV and the private components.
TEST(SealedFileMemoryHygieneTest, NoFreedBlockHoldsTheUnsealedKeyTheBodyTheRecordKeyOrAComponent) {
  ASSERT_TRUE(hooks_installed);
  std::string reason;
  const std::optional<Swtpm> tpm = Swtpm::Start(&reason);
  if (!tpm) {
    if (InteropRequired()) FAIL() << reason << ", and ORVANE_REQUIRE_INTEROP=1";
    GTEST_SKIP() << reason;
  }
  const TpmOptions options{tpm->Tcti()};
  const KeyMaterial material = MaterialFromPlainRecords(PlainRecord(TestKey1()), PlainRecord(TestKey2()));
  const std::vector<std::uint8_t> sealed_key(32, 0x5c);
  const std::vector<std::uint8_t> file = SerializeVersion3(material, options, {}, sealed_key);

  std::vector<SecretWindow> windows;
  static const char* const key1[6] = {"key 1 D", "key 1 P", "key 1 Q", "key 1 DP", "key 1 DQ", "key 1 InverseQ"};
  static const char* const key2[6] = {"key 2 D", "key 2 P", "key 2 Q", "key 2 DP", "key 2 DQ", "key 2 InverseQ"};
  AddPrivateComponents(windows, TestKey1(), key1);
  AddPrivateComponents(windows, TestKey2(), key2);
  AddWindows(windows, "AES key", TestAesKey());
  AddWindows(windows, "IV", TestIv());
  AddWindows(windows, "unsealed key", sealed_key);
  const std::vector<std::uint8_t> v1 = material.Serialize();
  const std::span<const std::uint8_t> body = std::span(v1).subspan(12, v1.size() - 12 - 32);
  const std::size_t record1_end = 56 + material.key1_record->size();
  for (std::size_t i = 0; i + kWindow <= body.size(); ++i) {
    const bool in_a_record = (i >= 56 && i + kWindow <= record1_end) || i >= record1_end + 4;
    if (!in_a_record) AddWindows(windows, "decrypted body", body.subspan(i, kWindow));
  }
  std::sort(windows.begin(), windows.end());

  // The loaded material stays on the stack: its words and records are the caller's, as Parse returns
  // them (those of a version-1 file). Exporting a public key unwraps and loads a key as a signature does.
  std::optional<KeyMaterial> loaded;
  std::string public_key;
  {
    const Scanning scanning(windows, /*decoder_blocks_apart=*/false);
    loaded = KeyMaterial::Parse(file, options);
    public_key = ExportPublicKeyPem(*loaded, 1);
  }
  EXPECT_EQ(loaded->Serialize(), v1);
  EXPECT_EQ(public_key.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  EXPECT_FALSE(live.overflow) << "too many blocks alive at once to track";
  EXPECT_EQ(scanner.hit_count, 0u) << "blocks holding the unsealed key, the body or a key part:\n" << DescribeHits();
}

#if defined(ORVANE_TOOL_SOURCES)
// The orvane tool's own secret paths, through its functions: a passphrase read from a file or a
// descriptor, a key material file read (version 1, and version 2 with its passphrase file), version-1
// bytes serialized for writing, and a private key file read for wrap. Secrets: the passphrase, the
// derived key, the wrapped words and mask of the material (its body outside the records), and the
// private key file's base64 text. What a call returns is released inside the scan, as the tool
// releases it, except the loaded material, as in the file cases above.
enum class ToolCall {
  kPassphraseFile,
  kPassphraseDescriptor,
  kMaterialVersion1,
  kMaterialVersion2,
  kSerializeVersion1,
  kPrivateKeyFile
};

struct ToolCase {
  const char* name;
  ToolCall call;
};

const ToolCase kToolCases[] = {
    {"PassphraseFile", ToolCall::kPassphraseFile},
    {"PassphraseDescriptor", ToolCall::kPassphraseDescriptor},
    {"MaterialVersion1", ToolCall::kMaterialVersion1},
    {"MaterialVersion2", ToolCall::kMaterialVersion2},
    {"SerializeVersion1", ToolCall::kSerializeVersion1},
    {"PrivateKeyFile", ToolCall::kPrivateKeyFile},
};

class ToolMemoryHygieneTest : public ::testing::TestWithParam<ToolCase> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(hooks_installed); }
};

std::string TemporaryFile(const std::string& name, std::span<const std::uint8_t> bytes) {
  // Each case runs in a process of its own, and ctest runs several at once.
  const std::string path = ::testing::TempDir() + "orvane-hygiene-" + std::to_string(getpid()) + "-" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr) << path;
  if (file != nullptr) {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
  }
  return path;
}

TEST_P(ToolMemoryHygieneTest, NoFreedBlockHoldsAToolSecret) {
  const ToolCase& row = GetParam();
  const KeyMaterial material = MaterialFromPlainRecords(PlainRecord(TestKey1()), PlainRecord(TestKey2()));
  const std::string_view passphrase = kFilePassphrase;
  const std::vector<std::uint8_t> v1 = material.Serialize();
  const std::vector<std::uint8_t> v2 = SerializeVersion2(material, passphrase, kCheapScrypt);
  const std::vector<std::uint8_t> pem = TestKey1();

  std::vector<SecretWindow> windows;
  AddWindows(windows, "passphrase",
             {reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()});
  AddWindows(windows, "derived key",
             Scrypt::DeriveKey(passphrase, std::span(v2).subspan(28, 16), kCheapScrypt.log2_n, kCheapScrypt.r,
                               kCheapScrypt.p, kMaxScryptMemory, 32));
  AddWindows(windows, "wrapped words and mask", std::span(v1).subspan(12, 56));
  const auto body_start = std::find(pem.begin(), pem.end(), '\n') + 1;
  AddWindows(windows, "private key file",
             std::span(&*body_start, static_cast<std::size_t>(pem.end() - body_start)));
  std::sort(windows.begin(), windows.end());

  // The passphrase file ends in "\r\n" and a second line, so that FirstLine has a line end to drop.
  std::string passphrase_text = std::string(passphrase) + "\r\nthe rest\n";
  const std::string passphrase_path = TemporaryFile(
      "passphrase", {reinterpret_cast<const std::uint8_t*>(passphrase_text.data()), passphrase_text.size()});
  const std::string v1_path = TemporaryFile("v1.okm", v1);
  const std::string v2_path = TemporaryFile("v2.okm", v2);
  const std::string pem_path = TemporaryFile("key1.pem", pem);
  int pipe_fds[2] = {-1, -1};
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], passphrase_text.data(), passphrase_text.size()),
            static_cast<ssize_t>(passphrase_text.size()));
  close(pipe_fds[1]);

  OrvaneTool::PassphraseSource from_file;
  from_file.file = passphrase_path;
  OrvaneTool::PassphraseSource from_descriptor;
  from_descriptor.fd = pipe_fds[0];
  std::optional<OrvaneTool::LoadedMaterial> loaded;
  std::size_t read_size = 0;
  {
    const Scanning scanning(windows, /*decoder_blocks_apart=*/false);
    switch (row.call) {
      case ToolCall::kPassphraseFile:
        read_size = OrvaneTool::ReadPassphrase(from_file, "the test passphrase", /*confirm=*/false).size();
        break;
      case ToolCall::kPassphraseDescriptor:
        read_size =
            OrvaneTool::ReadPassphrase(from_descriptor, "the test passphrase", /*confirm=*/false).size();
        break;
      case ToolCall::kMaterialVersion1: {
        OrvaneTool::InputFile file(v1_path);
        loaded = OrvaneTool::ReadKeyMaterial(file, OrvaneTool::PassphraseSource{});
        break;
      }
      case ToolCall::kMaterialVersion2: {
        OrvaneTool::InputFile file(v2_path);
        loaded = OrvaneTool::ReadKeyMaterial(file, from_file);
        break;
      }
      case ToolCall::kSerializeVersion1:
        read_size = OrvaneTool::SerializeKeyMaterial(material).size();
        break;
      case ToolCall::kPrivateKeyFile: {
        OrvaneTool::InputFile file(pem_path);
        read_size = OrvaneTool::ReadSecret(file, OrvaneTool::kMaxPrivateKeyFileSize, "a private key").size();
        break;
      }
    }
  }
  close(pipe_fds[0]);
  for (const std::string& path : {passphrase_path, v1_path, v2_path, pem_path}) std::remove(path.c_str());
  if (row.call == ToolCall::kPassphraseFile || row.call == ToolCall::kPassphraseDescriptor) {
    EXPECT_EQ(read_size, passphrase.size());
  } else if (row.call == ToolCall::kSerializeVersion1) {
    EXPECT_EQ(read_size, v1.size());
  } else if (row.call == ToolCall::kPrivateKeyFile) {
    EXPECT_EQ(read_size, pem.size());
  } else {
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->material.Serialize(), v1);
  }
  EXPECT_FALSE(live.overflow) << "too many blocks alive at once to track";
  EXPECT_EQ(scanner.hit_count, 0u) << "blocks holding a secret of the tool:\n" << DescribeHits();
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolMemoryHygieneTest, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& row) {
                           return std::string(row.param.name);
                         });
#endif

}  // namespace
}  // namespace Orvane::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
