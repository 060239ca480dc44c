// SPDX-License-Identifier: Apache-2.0
#include "objects.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "mechanisms.hpp"

namespace OrvanePkcs11 {

namespace {

// Two keys with a private and a public object each; Handle and FromHandle both build on this
// layout and must change together.
constexpr std::size_t kObjectsPerSlot = 4;

// CKA_CERTIFICATE_CATEGORY and CKA_JAVA_MIDP_SECURITY_DOMAIN values (PKCS#11 3.0, 4.6.3), which
// p11-kit's header does not name.
constexpr CK_ULONG kCategoryTokenUser = 1;
constexpr CK_ULONG kCategoryAuthority = 2;
constexpr CK_ULONG kSecurityDomainUnspecified = 0;

// Copies the value's own bytes, so length and byte order are the machine's; T must be trivially
// copyable.
template <typename T>
std::vector<std::uint8_t> Encode(T value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::vector<std::uint8_t> Bool(bool value) { return Encode<CK_BBOOL>(value ? CK_TRUE : CK_FALSE); }
std::vector<std::uint8_t> Ulong(CK_ULONG value) { return Encode<CK_ULONG>(value); }

}  // namespace

// Slot 1, key 2, public gives 4 + 2 + 1 + 1 = 8. The final 1 keeps 0 free, and key_no must be 1 or
// 2 or the number falls into a neighbour's range.
CK_OBJECT_HANDLE KeyObject::Handle() const noexcept {
  return static_cast<CK_OBJECT_HANDLE>(slot * kObjectsPerSlot + static_cast<std::size_t>(key_no - 1) * 2 +
                                       (is_private ? 0 : 1) + 1);
}

std::optional<KeyObject> KeyObject::FromHandle(CK_OBJECT_HANDLE handle, std::size_t slot_count) noexcept {
  // Two slots accept 1 to 8. Zero has to be refused before the subtraction below, which would wrap
  // around.
  if (handle == CK_INVALID_HANDLE || handle > slot_count * kObjectsPerSlot) return std::nullopt;
  const std::size_t index = handle - 1;
  KeyObject object;
  object.slot = index / kObjectsPerSlot;
  // Handle 7 has index 6: slot 6 / 4 = 1, then 6 % 4 / 2 + 1 = key 2, and the even index makes it
  // private.
  object.key_no = static_cast<std::int32_t>(index % kObjectsPerSlot / 2 + 1);
  object.is_private = index % 2 == 0;
  return object;
}

// The position must stay below kPerSlot, or the handle would decode as one of the next slot's.
CK_OBJECT_HANDLE CertificateObject::Handle() const noexcept {
  return kCertificateHandles + static_cast<CK_OBJECT_HANDLE>(slot * kPerSlot + position + 1);
}

std::optional<CertificateObject> CertificateObject::FromHandle(CK_OBJECT_HANDLE handle,
                                                               std::size_t slot_count) noexcept {
  // The base number itself is no handle, since positions are stored plus one. Passing this range
  // check does not mean that the slot has a certificate at that position; the caller still has to
  // look it up.
  if (handle <= kCertificateHandles || handle > kCertificateHandles + slot_count * kPerSlot) return std::nullopt;
  const std::size_t index = handle - kCertificateHandles - 1;
  return CertificateObject{index / kPerSlot, index % kPerSlot};
}

// Goes by type alone, and CKA_VALUE is also where a certificate keeps its DER bytes, so callers
// must combine the answer with is_private_.
bool IsSensitiveAttribute(CK_ATTRIBUTE_TYPE type) noexcept {
  switch (type) {
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
    case CKA_VALUE:
      return true;
    default:
      return false;
  }
}

Attributes::Attributes(const KeyObject& object, int version, const PublicKeyParts& keys)
    : is_private_(object.is_private) {
  const std::string label = "key" + std::to_string(object.key_no);
  std::vector<std::uint8_t> mechanisms;
  // The allowed mechanisms form one value, an array of CK_ULONG laid end to end, so its length is
  // the number of mechanisms times the size of a CK_ULONG.
  for (const CK_MECHANISM_TYPE type : kMechanisms) {
    const auto encoded = Ulong(type);
    mechanisms.insert(mechanisms.end(), encoded.begin(), encoded.end());
  }
  // Attributes both key classes share. CKA_PRIVATE is true just for a version-2 private key, the
  // kind hidden until login. Empty entries such as the dates are present with length 0, so Read
  // reports success for them instead of an invalid type. The modulus bits count whole bytes: 384
  // bytes give 3072.
  values_ = {
      {CKA_CLASS, Ulong(object.is_private ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY)},
      {CKA_TOKEN, Bool(true)},
      {CKA_PRIVATE, Bool(object.is_private && version == 2)},
      {CKA_MODIFIABLE, Bool(false)},
      {CKA_COPYABLE, Bool(false)},
      {CKA_DESTROYABLE, Bool(false)},
      {CKA_LABEL, std::vector<std::uint8_t>(label.begin(), label.end())},
      {CKA_KEY_TYPE, Ulong(CKK_RSA)},
      {CKA_ID, {static_cast<std::uint8_t>(object.key_no)}},
      {CKA_START_DATE, {}},
      {CKA_END_DATE, {}},
      {CKA_DERIVE, Bool(false)},
      {CKA_LOCAL, Bool(false)},
      {CKA_KEY_GEN_MECHANISM, Ulong(CK_UNAVAILABLE_INFORMATION)},
      {CKA_ALLOWED_MECHANISMS, mechanisms},
      {CKA_SUBJECT, {}},
      {CKA_MODULUS, keys.modulus},
      {CKA_MODULUS_BITS, Ulong(keys.modulus.size() * 8)},
      {CKA_PUBLIC_EXPONENT, keys.exponent},
  };
  // The private exponent and primes have no entry here; Read answers for them from is_private_
  // before it looks anything up.
  if (object.is_private) {
    values_.insert(values_.end(), {
                                      {CKA_SENSITIVE, Bool(true)},
                                      {CKA_ALWAYS_SENSITIVE, Bool(true)},
                                      {CKA_EXTRACTABLE, Bool(false)},
                                      {CKA_NEVER_EXTRACTABLE, Bool(true)},
                                      {CKA_SIGN, Bool(true)},
                                      {CKA_SIGN_RECOVER, Bool(false)},
                                      {CKA_DECRYPT, Bool(false)},
                                      {CKA_UNWRAP, Bool(false)},
                                      {CKA_WRAP_WITH_TRUSTED, Bool(false)},
                                      {CKA_ALWAYS_AUTHENTICATE, Bool(false)},
                                  });
  } else {
    values_.insert(values_.end(), {
                                      {CKA_VERIFY, Bool(true)},
                                      {CKA_VERIFY_RECOVER, Bool(false)},
                                      {CKA_ENCRYPT, Bool(false)},
                                      {CKA_WRAP, Bool(false)},
                                      {CKA_TRUSTED, Bool(false)},
                                  });
  }
}

// Chain index 0 is the key's own certificate. For key 1 it gets label "key1" and id {1}, equal to
// the key objects', which is how a host pairs them; chain index 2 gets "key1 chain 2" and id {1,
// 2}.
Attributes::Attributes(const TokenCertificate& certificate) : is_private_(false) {
  const bool own = certificate.chain_index == 0;
  const std::string label = "key" + std::to_string(certificate.key_no) +
                            (own ? "" : " chain " + std::to_string(certificate.chain_index));
  std::vector<std::uint8_t> id = {static_cast<std::uint8_t>(certificate.key_no)};
  if (!own) id.push_back(static_cast<std::uint8_t>(certificate.chain_index));
  // The date's characters are copied without a terminator; an empty string becomes an empty value.
  const auto date = [](const std::string& yyyymmdd) { return std::vector<std::uint8_t>(yyyymmdd.begin(), yyyymmdd.end()); };
  values_ = {
      {CKA_CLASS, Ulong(CKO_CERTIFICATE)},
      {CKA_TOKEN, Bool(true)},
      {CKA_PRIVATE, Bool(false)},
      {CKA_MODIFIABLE, Bool(false)},
      {CKA_COPYABLE, Bool(false)},
      {CKA_DESTROYABLE, Bool(false)},
      {CKA_LABEL, std::vector<std::uint8_t>(label.begin(), label.end())},
      {CKA_CERTIFICATE_TYPE, Ulong(CKC_X_509)},
      {CKA_TRUSTED, Bool(false)},
      {CKA_CERTIFICATE_CATEGORY, Ulong(own ? kCategoryTokenUser : kCategoryAuthority)},
      {CKA_CHECK_VALUE, certificate.check_value},
      {CKA_START_DATE, date(certificate.start_date)},
      {CKA_END_DATE, date(certificate.end_date)},
      {CKA_SUBJECT, certificate.subject},
      {CKA_ID, id},
      {CKA_ISSUER, certificate.issuer},
      {CKA_SERIAL_NUMBER, certificate.serial_number},
      {CKA_VALUE, certificate.der},
      {CKA_URL, {}},
      {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, {}},
      {CKA_HASH_OF_ISSUER_PUBLIC_KEY, {}},
      {CKA_JAVA_MIDP_SECURITY_DOMAIN, Ulong(kSecurityDomainUnspecified)},
  };
}

// Null means the attribute is absent, while a pointer to an empty vector means it is present
// without content. The pointer lasts as long as this object's values do.
const std::vector<std::uint8_t>* Attributes::Find(CK_ATTRIBUTE_TYPE type) const {
  const auto found =
      std::find_if(values_.begin(), values_.end(), [&](const auto& v) { return v.first == type; });
  return found == values_.end() ? nullptr : &found->second;
}

CK_RV Attributes::Read(CK_ATTRIBUTE* attributes, CK_ULONG count) const {
  CK_RV result = CKR_OK;
  // Keeps the first failure and lets the loop go on, so later entries are still filled in.
  const auto note = [&](CK_RV rv) {
    if (result == CKR_OK) result = rv;
  };
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& attribute = attributes[i];
    // Comes before the lookup: a private exponent would otherwise be reported as an unknown type,
    // as no value for it is stored.
    if (is_private_ && IsSensitiveAttribute(attribute.type)) {
      attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      note(CKR_ATTRIBUTE_SENSITIVE);
      continue;
    }
    const std::vector<std::uint8_t>* value = Find(attribute.type);
    if (value == nullptr) {
      attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      note(CKR_ATTRIBUTE_TYPE_INVALID);
    } else if (attribute.pValue == nullptr) {
      // A null buffer asks for the size only, so the host can allocate and call again.
      attribute.ulValueLen = value->size();
    } else if (attribute.ulValueLen < value->size()) {
      // Nothing is copied in part: a 256-byte modulus and a 128-byte buffer leave the buffer
      // untouched.
      attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      note(CKR_BUFFER_TOO_SMALL);
    } else {
      std::copy(value->begin(), value->end(), static_cast<std::uint8_t*>(attribute.pValue));
      // Shrinks the length to what was written: "key1" read into 16 bytes reports 4.
      attribute.ulValueLen = value->size();
    }
  }
  return result;
}

// An empty template matches every object, because no entry can fail.
bool Attributes::Match(const CK_ATTRIBUTE* search, CK_ULONG count) const {
  for (CK_ULONG i = 0; i < count; ++i) {
    const std::vector<std::uint8_t>* value = Find(search[i].type);
    // A template naming a sensitive type never matches a private key, so a search tells nothing
    // about such a value.
    if (value == nullptr || (is_private_ && IsSensitiveAttribute(search[i].type))) return false;
    // Equal lengths are required first, which also keeps memcmp inside both buffers.
    if (search[i].ulValueLen != value->size()) return false;
    // Two empty values match without memcmp, since the template's pointer may then be null.
    if (!value->empty() && std::memcmp(search[i].pValue, value->data(), value->size()) != 0) return false;
  }
  return true;
}

}  // namespace OrvanePkcs11
