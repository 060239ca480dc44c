// SPDX-License-Identifier: Apache-2.0
// The C interface's key material from fields, checked against OpenSSL: the C test cannot make
// encrypted records itself.

#include <gtest/gtest.h>

#include <orvane/orvane.h>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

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
    CapturedStdout([&] {
      ASSERT_EQ(orvane_sign(data.data(), data.size(), key_no, signature.data(), signature.size()), ORVANE_OK)
          << orvane_last_error();
    });
    EXPECT_EQ(signature, OpenSslSign(keys[key_no - 1], data));
    CapturedStdout([&] {
      EXPECT_EQ(orvane_verify(data.data(), data.size(), signature.data(), signature.size(), key_no),
                ORVANE_OK);
    });
  }
  SetKeyMaterial(nullptr);
}

}  // namespace
}  // namespace Orvane::testing
