// SPDX-License-Identifier: Apache-2.0
// Version-3 key material files, sealed by a TPM: a software TPM of the test's own (swtpm) seals and
// unseals; a second one with its own state stands in for another machine.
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

class TpmKeyMaterialTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string reason;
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
  void SetUp() override {
    if (*tpm_) return;
    if (InteropRequired()) FAIL() << *reason_ << ", and ORVANE_REQUIRE_INTEROP=1";
    GTEST_SKIP() << *reason_;
  }

  static const Swtpm& Tpm() { return **tpm_; }
  static TpmOptions Options() { return {Tpm().Tcti()}; }
  static const KeyMaterial& Material() { return *material_; }

  // The error that reading `bytes` with `options` throws.
  static KeyMaterialError ReadError(const std::vector<std::uint8_t>& bytes, const TpmOptions& options) {
    try {
      (void)KeyMaterial::Parse(bytes, options);
    } catch (const KeyMaterialError& error) {
      return error;
    }
    ADD_FAILURE() << "the file was read";
    return KeyMaterialError("");
  }

  static inline std::optional<Swtpm>* tpm_ = nullptr;
  static inline std::string* reason_ = nullptr;
  static inline KeyMaterial* material_ = nullptr;
};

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
  const KeyMaterialFormat format = KeyMaterial::ReadFormat(file);
  EXPECT_EQ(format.version, 3u);
  EXPECT_TRUE(format.pcrs.empty());
  ExpectSameMaterial(KeyMaterial::Parse(file, Options()), Material());
  EXPECT_EQ(Tpm().HandlesInUse(), 0u);

  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("orvane-v3-" + std::to_string(getpid()) + ".okm");
  Material().Save(path, Options());
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(setenv("ORVANE_TPM_TCTI", Tpm().Tcti().c_str(), 1), 0);
  const KeyMaterial loaded = KeyMaterial::Load(path);
  const KeyMaterial with_passphrase = KeyMaterial::Load(path, "a passphrase the file does not use");
  unsetenv("ORVANE_TPM_TCTI");
  std::filesystem::remove(path);
  ExpectSameMaterial(loaded, Material());
  ExpectSameMaterial(with_passphrase, Material());

  InstallMaterial(loaded);
  const std::vector<std::uint8_t> data(100, 0x5a);
  Signature signature;
  for (const std::int32_t key_no : {1, 2}) {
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
  const KeyMaterialError another = ReadError(file, {other->Tcti()});
  EXPECT_EQ(another.GetCause(), Cause::kTpm);
  EXPECT_NE(std::string(another.what()).find("bound to another TPM"), std::string::npos) << another.what();
  EXPECT_EQ(other->HandlesInUse(), 0u);

  const std::string nowhere = "swtpm:host=127.0.0.1,port=" + std::to_string(ClosedPort());
  const KeyMaterialError unreachable = ReadError(file, {nowhere});
  EXPECT_EQ(unreachable.GetCause(), Cause::kTpm);
  EXPECT_EQ(std::string(unreachable.what()).rfind("cannot reach the TPM at " + nowhere, 0), 0u)
      << unreachable.what();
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
  Tpm().ResetPcr(16);
  const std::vector<std::uint32_t> pcrs = {16, 23};
  const std::vector<std::uint8_t> file = Material().Serialize(Options(), pcrs);
  EXPECT_EQ(KeyMaterial::ReadFormat(file).pcrs, pcrs);
  ExpectSameMaterial(KeyMaterial::Parse(file, Options()), Material());

  Tpm().ExtendPcr(16);
  const KeyMaterialError changed = ReadError(file, Options());
  EXPECT_EQ(changed.GetCause(), Cause::kTpm);
  EXPECT_STREQ(changed.what(), "PCR 16 no longer has the value the file was sealed under");
  EXPECT_EQ(Tpm().HandlesInUse(), 0u);

  Tpm().ResetPcr(16);
  ExpectSameMaterial(KeyMaterial::Parse(file, Options()), Material());
  EXPECT_EQ(Tpm().HandlesInUse(), 0u);
}

TEST_F(TpmKeyMaterialTest, PcrListsOutsideTheBankAreRefusedBeforeSealing) {
  const std::vector<std::vector<std::uint32_t>> lists = {{24}, {7, 7}, {16, 7}};
  for (const auto& list : lists) {
    try {
      (void)Material().Serialize(Options(), list);
      ADD_FAILURE() << "sealed under PCR list starting " << list.front();
    } catch (const ArgumentException& error) {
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
    return static_cast<std::size_t>(file[offset]) | static_cast<std::size_t>(file[offset + 1]) << 8;
  };
  const std::size_t name = 20;
  const std::size_t public_area = name + length_at(16) + 4;
  const std::size_t private_area = public_area + length_at(public_area - 4) + 4;
  const std::size_t pcr_count = private_area + length_at(private_area - 4);
  const std::size_t pcr_value = pcr_count + 4 + 4 + 4;
  const std::size_t policy = pcr_value + 32;
  const std::size_t nonce = policy + 32;
  struct Case {
    const char* name;
    std::size_t offset;
    const char* message;
  };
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
    std::vector<std::uint8_t> changed = file;
    changed[c.offset] ^= 0x01;
    const KeyMaterialError error = ReadError(changed, Options());
    EXPECT_EQ(error.GetCause(), Cause::kTpm) << c.name << ": " << error.what();
    EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << c.name << ": " << error.what();
    EXPECT_EQ(Tpm().HandlesInUse(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace Orvane::testing
