// SPDX-License-Identifier: Apache-2.0
// One cause, one answer through every door: each way of reaching a key (Signature, its batches and
// digests, JWS, JWT, the C interface, the library call under the PKCS#11 module and certificates)
// refuses the same material and key number in the same order, with the same reason, status and text.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvane/orvane.h>
#include <orvane/certificate.hpp>
#include <orvane/errors.hpp>
#include <orvane/orvane.hpp>

#include "platform/message_digest.hpp"
#include "signing/material_signing.hpp"
#include "test_support.hpp"

namespace Orvane {
namespace {

using testing::Bytes;
using testing::MaterialFromPlainRecords;
using testing::PlainRecord;
using testing::TestKey1;
using testing::TestKey2;

// The installed key material of a case.
enum class Material {
  kNone,     // none installed
  kNoWords,  // installed, without wrapped words
  kGood,     // both test keys
  kDamaged,  // key 1's modulus size field says 300 bytes
};

std::shared_ptr<const KeyMaterial> MakeMaterial(Material which) {
  switch (which) {
    case Material::kNone:
      return nullptr;
    case Material::kNoWords: {
      KeyMaterial material = WrapKeyMaterial(TestKey1(), TestKey2());
      material.wrapped_words.reset();
      return std::make_shared<const KeyMaterial>(std::move(material));
    }
    case Material::kGood:
      return std::make_shared<const KeyMaterial>(WrapKeyMaterial(TestKey1(), TestKey2()));
    case Material::kDamaged:
      return std::make_shared<const KeyMaterial>(MaterialFromPlainRecords(
          PlainRecord(TestKey1(), {300, 3, 256, 128, 128, 128, 128, 128}), PlainRecord(TestKey2())));
  }
  return nullptr;
}

// What a door says. Each door fills what it shows: a C++ call its Refusal or the error it throws, a C
// call its status and last error.
struct Answer {
  std::optional<Refusal> refusal;
  std::optional<ArgumentErrorKind> kind;  // of an ArgumentException thrown
  std::optional<orvane_status> status;
  std::string message;  // what() or orvane_last_error()
};

struct Call {
  std::int32_t key_no;
  std::size_t digest_size;  // for the doors that take a digest
};

constexpr std::size_t kSha256Size = 32;

// A door, and whether it can be asked a case: doors that take a KeyMaterial have no "none installed",
// doors that hash the message themselves take no digest, and a token checked with key number 0 is
// checked by the key its kid names.
struct Door {
  const char* name;
  bool takes_digest;
  bool needs_installed_material;  // false: the door is given the material
  bool key0_is_kid;
  std::function<Answer(const Call&, const std::shared_ptr<const KeyMaterial>&)> ask;
};

const std::vector<std::uint8_t>& Message() {
  static const std::vector<std::uint8_t> message = {'o', 'n', 'e', ' ', 'd', 'o', 'o', 'r'};
  return message;
}

// A call that refuses with a Refusal, or throws.
template <typename F>
Answer Refused(F&& call) {
  Answer answer;
  try {
    Refusal refusal = Refusal::kNone;
    call(refusal);
    answer.refusal = refusal;
  } catch (const ArgumentException& error) {
    answer.kind = error.Kind();
    answer.message = error.what();
  }
  return answer;
}

// A call that throws.
template <typename F>
Answer Thrown(F&& call) {
  Answer answer;
  try {
    call();
  } catch (const ArgumentException& error) {
    answer.kind = error.Kind();
    answer.message = error.what();
  }
  return answer;
}

Answer Status(orvane_status status) { return {std::nullopt, std::nullopt, status, orvane_last_error()}; }

// A C call that writes a text: `c_call(buffer, size)`.
template <typename F>
Answer TextStatus(F&& c_call) {
  std::vector<char> buffer(16384);
  return Status(c_call(buffer.data(), buffer.size()));
}

// A C call that writes up to two signatures: `c_call(buffer, size)`.
template <typename F>
Answer SignatureStatus(F&& c_call) {
  std::vector<std::uint8_t> buffer(2 * ORVANE_SIGNATURE_SIZE);
  return Status(c_call(buffer.data(), buffer.size()));
}

using Installed = std::shared_ptr<const KeyMaterial>;

// A well-formed JWS by key 1 of the test keys, for the doors that check tokens with a key number.
const std::string& GoodJws() {
  static const std::string jws = [] {
    SetKeyMaterial(MakeMaterial(Material::kGood));
    std::string token;
    testing::CapturedStdout([&] { token = SignJws(Message(), 1).value(); });
    SetKeyMaterial(nullptr);
    return token;
  }();
  return jws;
}

std::vector<Door> Doors() {
  const auto digest_of = [](const Call& call) {
    std::vector<std::uint8_t> digest = MessageDigest::Compute(HashAlgorithm::kSha256, Message());
    digest.resize(call.digest_size);
    return digest;
  };
  const std::array<std::span<const std::uint8_t>, 2> two = {Message(), Message()};
  return {
      {"Signature::Sign", false, true, false,
       [](const Call& c, const Installed&) {
         return Refused([&](Refusal& r) { Signature().Sign(Message(), c.key_no, r); });
       }},
      {"Signature::Verify", false, true, false,
       [](const Call& c, const Installed&) {
         return Refused([&](Refusal& r) {
           Signature().Verify(Message(), std::vector<std::uint8_t>(ORVANE_SIGNATURE_SIZE), c.key_no, r);
         });
       }},
      {"Signature::SignBatch", false, true, false,
       [two](const Call& c, const Installed&) {
         return Refused([&](Refusal& r) { Signature().SignBatch(two, c.key_no, r); });
       }},
      {"Signature::SignDigest", true, true, false,
       [digest_of](const Call& c, const Installed&) {
         return Refused([&](Refusal& r) { Signature().SignDigest(digest_of(c), c.key_no, r); });
       }},
      {"SignJws", false, true, false,
       [](const Call& c, const Installed&) {
         return Refused([&](Refusal& r) { SignJws(Message(), c.key_no, "JWT", r); });
       }},
      {"SignJwsBatch", false, true, false,
       [two](const Call& c, const Installed&) {
         return Refused([&](Refusal& r) { SignJwsBatch(two, c.key_no, std::nullopt, r); });
       }},
      {"SignJwt", false, true, false,
       [](const Call& c, const Installed&) {
         return Refused([&](Refusal& r) { SignJwt(R"({"sub":"door"})", c.key_no, {}, r); });
       }},
      {"orvane_sign", false, true, false,
       [](const Call& c, const Installed&) {
         return SignatureStatus([&](std::uint8_t* out, std::size_t size) {
           return orvane_sign(Message().data(), Message().size(), c.key_no, out, size);
         });
       }},
      {"orvane_verify", false, true, false,
       [](const Call& c, const Installed&) {
         const std::vector<std::uint8_t> signature(ORVANE_SIGNATURE_SIZE);
         return Status(
             orvane_verify(Message().data(), Message().size(), signature.data(), signature.size(), c.key_no));
       }},
      {"orvane_sign_digest", true, true, false,
       [digest_of](const Call& c, const Installed&) {
         const auto digest = digest_of(c);
         return SignatureStatus([&](std::uint8_t* out, std::size_t size) {
           return orvane_sign_digest(digest.data(), digest.size(), c.key_no, out, size);
         });
       }},
      {"orvane_sign_batch", false, true, false,
       [](const Call& c, const Installed&) {
         const std::array<const std::uint8_t*, 2> data = {Message().data(), Message().data()};
         const std::array<std::size_t, 2> lengths = {Message().size(), Message().size()};
         return SignatureStatus([&](std::uint8_t* out, std::size_t size) {
           return orvane_sign_batch(data.data(), lengths.data(), 2, c.key_no, out, size);
         });
       }},
      {"orvane_jws_sign", false, true, false,
       [](const Call& c, const Installed&) {
         return TextStatus([&](char* out, std::size_t size) {
           return orvane_jws_sign(Message().data(), Message().size(), c.key_no, nullptr, out, size, nullptr);
         });
       }},
      {"orvane_jwt_sign", false, true, false,
       [](const Call& c, const Installed&) {
         const std::string claims = R"({"sub":"door"})";
         return TextStatus([&](char* out, std::size_t size) {
           return orvane_jwt_sign(claims.data(), claims.size(), c.key_no, nullptr, out, size, nullptr);
         });
       }},
      {"orvane_jwt_sign_batch", false, true, false,
       [](const Call& c, const Installed&) {
         const std::string claims = R"({"sub":"door"})";
         const std::array<const char*, 2> texts = {claims.c_str(), claims.c_str()};
         const std::array<std::size_t, 2> lengths = {claims.size(), claims.size()};
         return TextStatus([&](char* out, std::size_t size) {
           return orvane_jwt_sign_batch(texts.data(), lengths.data(), 2, c.key_no, nullptr, out, size,
                                        nullptr);
         });
       }},
      {"orvane_jws_check", false, true, true,
       [](const Call& c, const Installed&) {
         const std::string& jws = GoodJws();
         return Status(
             orvane_jws_check(jws.data(), jws.size(), c.key_no, nullptr, nullptr, nullptr, nullptr));
       }},
      {"orvane_cert_request", false, true, false,
       [](const Call& c, const Installed&) {
         return TextStatus([&](char* out, std::size_t size) {
           return orvane_cert_request(c.key_no, "/CN=door", nullptr, 0, out, size, nullptr);
         });
       }},
      // The library's call under the PKCS#11 module's C_Sign and the certificates. The module names a
      // key by an object handle, so neither a key number nor absent material reaches C_Sign itself.
      {"SignDigestWithMaterial", true, false, false,
       [digest_of](const Call& c, const std::shared_ptr<const KeyMaterial>& material) {
         return Thrown(
             [&] { SignDigestWithMaterial(*material, c.key_no, HashAlgorithm::kSha256, digest_of(c)); });
       }},
      {"CreateCertificateRequest", false, false, false,
       [](const Call& c, const std::shared_ptr<const KeyMaterial>& material) {
         return Thrown([&] { CreateCertificateRequest(*material, c.key_no, "/CN=door", {}); });
       }},
  };
}

struct Cause {
  const char* name;
  Material material;
  Call call;
  // The answer: a refusal (C++), or an ArgumentException of `kind` for the doors that throw and for
  // errors that pass through every door (nullopt refusal); the C status; the one message.
  std::optional<Refusal> refusal;
  ArgumentErrorKind kind;
  orvane_status status;
  const char* message;
};

constexpr ArgumentErrorKind kNoKey = ArgumentErrorKind::kNoKey;

const Cause kCauses[] = {
    // The material is looked at before the key number (a load unwraps before it chooses a record).
    {"NoMaterial",
     Material::kNone,
     {1, kSha256Size},
     Refusal::kNoKeyMaterial,
     kNoKey,
     ORVANE_NO_KEY,
     "material: no key material is installed"},
    {"NoMaterialKey3",
     Material::kNone,
     {3, kSha256Size},
     Refusal::kNoKeyMaterial,
     kNoKey,
     ORVANE_NO_KEY,
     "material: no key material is installed"},
    {"NoWrappedWords",
     Material::kNoWords,
     {1, kSha256Size},
     Refusal::kNoWrappedWords,
     kNoKey,
     ORVANE_NO_KEY,
     "material: the key material has no wrapped words"},
    {"NoWrappedWordsKey0",
     Material::kNoWords,
     {0, kSha256Size},
     Refusal::kNoWrappedWords,
     kNoKey,
     ORVANE_NO_KEY,
     "material: the key material has no wrapped words"},
    {"Key0",
     Material::kGood,
     {0, kSha256Size},
     Refusal::kNoSuchKey,
     kNoKey,
     ORVANE_NO_KEY,
     "key_no: 0 names no key; the keys are 1 and 2"},
    {"Key3",
     Material::kGood,
     {3, kSha256Size},
     Refusal::kNoSuchKey,
     kNoKey,
     ORVANE_NO_KEY,
     "key_no: 3 names no key; the keys are 1 and 2"},
    {"KeyMinus1",
     Material::kGood,
     {-1, kSha256Size},
     Refusal::kNoSuchKey,
     kNoKey,
     ORVANE_NO_KEY,
     "key_no: -1 names no key; the keys are 1 and 2"},
    // The digest is checked before the key is looked at.
    {"ShortDigestKey3",
     Material::kNone,
     {3, 31},
     Refusal::kWrongDigestSize,
     ArgumentErrorKind::kInvalidArgument,
     ORVANE_INVALID_ARGUMENT,
     "digest: a SHA256 digest is 32 bytes, not 31"},
    {"LongDigest",
     Material::kGood,
     {1, 33},
     Refusal::kWrongDigestSize,
     ArgumentErrorKind::kInvalidArgument,
     ORVANE_INVALID_ARGUMENT,
     "digest: a SHA256 digest is 32 bytes, not 33"},
    // An error of the record passes through every door, the same error.
    {"DamagedRecord",
     Material::kDamaged,
     {1, kSha256Size},
     std::nullopt,
     ArgumentErrorKind::kMalformedKeyMaterial,
     ORVANE_FORMAT_ERROR,
     "Modulus: key 1: 300 bytes do not fit its 256-byte buffer"},
};

class RefusalDoorsTest : public ::testing::TestWithParam<Cause> {
 protected:
  void TearDown() override { SetKeyMaterial(nullptr); }
};

TEST_P(RefusalDoorsTest, EveryDoorGivesTheSameAnswer) {
  const Cause& cause = GetParam();
  static_cast<void>(GoodJws());  // made before the case's material is installed
  const std::shared_ptr<const KeyMaterial> material = MakeMaterial(cause.material);
  SetKeyMaterial(material);
  const bool digest_case = cause.call.digest_size != kSha256Size;
  // A record's error is the same error through every door; the doors that name keys by kid add the
  // key's name before it.
  const auto expect_message = [&](const std::string& message) {
    if (cause.refusal) {
      EXPECT_EQ(message, cause.message);
    } else {
      EXPECT_NE(message.find(cause.message), std::string::npos) << message;
    }
  };
  for (const Door& door : Doors()) {
    if (digest_case && !door.takes_digest) continue;
    if (!material && !door.needs_installed_material) continue;
    if (cause.refusal == Refusal::kNoSuchKey && cause.call.key_no == 0 && door.key0_is_kid) continue;
    SCOPED_TRACE(door.name);
    Answer answer;
    testing::CapturedStdout([&] { answer = door.ask(cause.call, material); });
    if (answer.status) {
      EXPECT_EQ(*answer.status, cause.status);
      expect_message(answer.message);
    } else if (answer.refusal && cause.refusal) {
      EXPECT_EQ(*answer.refusal, *cause.refusal);
    } else {
      ASSERT_TRUE(answer.kind) << "neither refused nor raised";
      EXPECT_EQ(*answer.kind, cause.kind);
      expect_message(answer.message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Causes, RefusalDoorsTest, ::testing::ValuesIn(kCauses),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace Orvane
