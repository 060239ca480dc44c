// SPDX-License-Identifier: Apache-2.0
// Key material sealed by a TPM (format version 3) as a token of the module: opened through the TPM when
// the module reads it, a token without login that signs as its keys do; when the TPM refuses, the slot's
// description says why.
#include <cstdlib>
#include <optional>
#include <string>

#include "pkcs11/module_fixture.hpp"
#include "swtpm.hpp"

namespace ModuleTesting {
namespace {

using Orvane::testing::Swtpm;

class TpmTokenTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    std::string reason;
    tpm_.emplace(Swtpm::Start(&reason));
    if (!*tpm_) {
      if (Orvane::testing::InteropRequired()) FAIL() << reason << ", and ORVANE_REQUIRE_INTEROP=1";
      GTEST_SKIP() << reason;
    }
  }
  void TearDown() override {
    ModuleTest::TearDown();
    unsetenv("ORVANE_TPM_TCTI");
    tpm_.reset();
  }

  std::string SlotDescription(CK_SLOT_ID slot) {
    CK_SLOT_INFO info{};
    EXPECT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
    return Text(info.slotDescription, sizeof info.slotDescription);
  }

  std::optional<std::optional<Swtpm>> tpm_;
};

TEST_F(TpmTokenTest, SealedTokenSignsWithoutLoginAndARefusalNamesItsCause) {
  const Swtpm& tpm = **tpm_;
  tpm.ResetPcr(16);
  const Orvane::KeyMaterial material = Orvane::WrapKeyMaterial(TestKey1(), TestKey2());
  const Orvane::TpmOptions options{tpm.Tcti()};
  const std::uint32_t pcr16[] = {16};
  Write("sealed.okm", material.Serialize(options));
  Write("pcr16.okm", material.Serialize(options, pcr16));
  const std::string config = "token sealed sealed.okm\ntoken pcr16 pcr16.okm\n";

  setenv("ORVANE_TPM_TCTI", tpm.Tcti().c_str(), 1);
  Start(config);
  for (CK_SLOT_ID slot : {CK_SLOT_ID{0}, CK_SLOT_ID{1}}) {
    SCOPED_TRACE(slot);
    CK_TOKEN_INFO token{};
    ASSERT_EQ(f->C_GetTokenInfo(slot, &token), CKR_OK);
    EXPECT_EQ(token.flags & CKF_LOGIN_REQUIRED, 0u);
    EXPECT_EQ(Text(token.model, sizeof token.model), "key material v3");
    const CK_SESSION_HANDLE session = Open(slot);
    const Bytes data = {'s', 'e', 'a', 'l', 'e', 'd'};
    for (const std::uint8_t key_no : {std::uint8_t{1}, std::uint8_t{2}}) {
      Bytes signature;
      ASSERT_EQ(Sign(session, CKM_SHA256_RSA_PKCS, Key(session, CKO_PRIVATE_KEY, key_no), data, signature), CKR_OK);
      EXPECT_EQ(signature, OpenSslSign(key_no == 1 ? TestKey1() : TestKey2(), data)) << "key " << int{key_no};
    }
  }
  EXPECT_EQ(tpm.HandlesInUse(), 0u);
  f->C_Finalize(nullptr);

  // The PCR changed: that token is gone, saying why; the one without a policy is still there.
  tpm.ExtendPcr(16);
  Start(config);
  EXPECT_EQ(SlotDescription(0), "Orvane key material, token sealed");
  EXPECT_EQ(SlotDescription(1), "PCR 16 no longer has the value the file was sealed under");
  CK_TOKEN_INFO token{};
  EXPECT_EQ(f->C_GetTokenInfo(1, &token), CKR_TOKEN_NOT_PRESENT);
  f->C_Finalize(nullptr);
  tpm.ResetPcr(16);

  // No TPM at all.
  const std::string nowhere = "swtpm:host=127.0.0.1,port=" + std::to_string(Orvane::testing::ClosedPort());
  setenv("ORVANE_TPM_TCTI", nowhere.c_str(), 1);
  Start(config);
  EXPECT_EQ(SlotDescription(0).rfind("cannot reach the TPM at swtpm:host=127.0.0.1", 0), 0u) << SlotDescription(0);
  EXPECT_EQ(f->C_GetTokenInfo(0, &token), CKR_TOKEN_NOT_PRESENT);
}

}  // namespace
}  // namespace ModuleTesting
