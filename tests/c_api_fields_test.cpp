// SPDX-License-Identifier: Apache-2.0
// The C interface's key material from fields, checked against OpenSSL: the C test cannot make
// encrypted records itself.

#include <gtest/gtest.h>

#include <orvane/orvane.h>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

// Drives two routes by which key material becomes current: raw fields passed straight to a setter,
// and opaque handles that are wrapped or parsed, then installed, then freed. Signing and verifying
// take no handle; they use whatever material is installed and pick a key by number, 1 or 2. That
// installed material is state shared by the whole process, so both tests clear it as their last
// step.
TEST(CApiKeyMaterialFields, SignaturesMatchOpenSslForBothKeys) {
  const std::vector<std::uint8_t> keys[] = {TestKey1(), TestKey2()};
  const KeyMaterial material = MaterialFromPlainRecords(PlainRecord(keys[0]), PlainRecord(keys[1]));
  ASSERT_EQ(orvane_set_key_material(material.wrapped_words->data(), material.scramble_key,
                                    material.key1_record->data(), material.key1_record->size(),
                                    material.key2_record->data(), material.key2_record->size()),
            ORVANE_OK);
  const auto data = Bytes("signed through the C interface");

  for (const std::int32_t key_no : {1, 2}) {
    SCOPED_TRACE(key_no);
    std::vector<std::uint8_t> signature(ORVANE_SIGNATURE_SIZE);
    // An ASSERT inside this lambda returns from the lambda alone, so after a failed call the test
    // still goes on to the comparison below.
    CapturedStdout([&] {
      ASSERT_EQ(orvane_sign(data.data(), data.size(), key_no, signature.data(), signature.size()), ORVANE_OK)
          << orvane_last_error();
    });
    // Key numbers start at 1 and the array at 0: key_no 2 is compared with keys[1].
    EXPECT_EQ(signature, OpenSslSign(keys[key_no - 1], data));
    CapturedStdout([&] {
      EXPECT_EQ(orvane_verify(data.data(), data.size(), signature.data(), signature.size(), key_no),
                ORVANE_OK);
    });
  }
  SetKeyMaterial(nullptr);
}

TEST(CApiKeyMaterialHandles, HoldMaterialUntilInstalled) {
  const auto key1 = TestKey1();
  const auto key2 = TestKey2();
  orvane_key_material* wrapped = nullptr;
  ASSERT_EQ(orvane_key_material_wrap(key1.data(), key1.size(), key2.data(), key2.size(), &wrapped),
            ORVANE_OK);
  // Starts from no installed material, so the ORVANE_NO_KEY below shows that wrapping alone
  // installs nothing.
  SetKeyMaterial(nullptr);
  const auto data = Bytes("held, then installed");
  std::vector<std::uint8_t> signature(ORVANE_SIGNATURE_SIZE);
  EXPECT_EQ(orvane_sign(data.data(), data.size(), 1, signature.data(), signature.size()), ORVANE_NO_KEY);
  ASSERT_EQ(orvane_key_material_install(wrapped), ORVANE_OK);
  orvane_key_material_free(wrapped);  // the installed material outlives the handle
  CapturedStdout([&] {
    ASSERT_EQ(orvane_sign(data.data(), data.size(), 2, signature.data(), signature.size()), ORVANE_OK);
  });
  EXPECT_EQ(signature, OpenSslSign(key2, data));

  // The keys go in swapped, so number 1 now means key2. A signature by number 1 that matches key2
  // proves the parsed material replaced the earlier one, where number 1 was key1.
  const std::vector<std::uint8_t> file = WrapKeyMaterial(key2, key1).Serialize();
  orvane_key_material* parsed = nullptr;
  ASSERT_EQ(orvane_key_material_parse(file.data(), file.size(), &parsed), ORVANE_OK);
  ASSERT_EQ(orvane_key_material_install(parsed), ORVANE_OK);
  orvane_key_material_free(parsed);
  CapturedStdout([&] {
    ASSERT_EQ(orvane_sign(data.data(), data.size(), 1, signature.data(), signature.size()), ORVANE_OK);
  });
  EXPECT_EQ(signature, OpenSslSign(key2, data));

  // Shared by the three failing calls below and checked once after them: a failure must leave the
  // caller's pointer as it was.
  orvane_key_material* untouched = nullptr;
  EXPECT_EQ(orvane_key_material_parse(file.data(), file.size() - 1, &untouched), ORVANE_FORMAT_ERROR);
  EXPECT_EQ(orvane_key_material_load("/nonexistent/material.okm", &untouched), ORVANE_IO_ERROR);
  EXPECT_NE(std::string(orvane_last_error()).find("/nonexistent/material.okm"), std::string::npos);
  // The key pointer is valid here; the zero length alone must be refused.
  EXPECT_EQ(orvane_key_material_wrap(key1.data(), 0, key2.data(), key2.size(), &untouched),
            ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(orvane_key_material_parse(file.data(), file.size(), nullptr), ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(orvane_key_material_install(nullptr), ORVANE_INVALID_ARGUMENT);
  orvane_key_material_free(nullptr);
  SetKeyMaterial(nullptr);
}

}  // namespace
}  // namespace Orvane::testing
