// SPDX-License-Identifier: Apache-2.0
// Certificate objects of the PKCS#11 module: the attributes of key N's certificate and its chain
// against what OpenSSL reads from the same PEM, shown before a login, and every certificate that
// must not be shown left out with the slot's description and the debug log saying why.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <orvane/orvane.hpp>

#include "module_fixture.hpp"

namespace {

using namespace ModuleTesting;  // NOLINT(google-build-using-namespace): the fixture's own helpers

// What OpenSSL itself reads from the first certificate of `pem`.
struct Expected {
  // The four name, serial and certificate fields hold full DER encodings, so the serial keeps its
  // INTEGER tag and length bytes. The check value is three bytes long.
  Bytes der, subject, issuer, serial, check_value;
  std::string start, end;
};

// With a null `out`, an OpenSSL i2d function allocates the buffer itself and returns its length.
// The bytes are copied out before OPENSSL_free, because the buffer belongs to the caller.
template <typename T, typename Encode>
Bytes Der(T* object, Encode encode) {
  unsigned char* out = nullptr;
  const int length = encode(object, &out);
  Bytes bytes(out, out + length);
  OPENSSL_free(out);
  return bytes;
}

// Gives eight digits without separators, the layout of a CK_DATE: 31 January 2025 becomes
// "20250131". With the terminator that takes 9 of the 16 bytes.
std::string Date(const ASN1_TIME* time) {
  struct tm parts = {};
  ASN1_TIME_to_tm(time, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &parts);
  return text;
}

// Parses only the first PEM block, then fills each field from the one X509 object. The expected
// values thus come from OpenSSL directly and not from the module under test.
Expected Read(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  // The BIO only reads from the bytes of `pem` and the parsed certificate doesn't depend on it, so
  // it can go at once.
  BIO_free(bio);
  Expected e;
  e.der = Der(x, i2d_X509);
  e.subject = Der(X509_get_subject_name(x), i2d_X509_NAME);
  e.issuer = Der(X509_get_issuer_name(x), i2d_X509_NAME);
  e.serial = Der(X509_get0_serialNumber(x), i2d_ASN1_INTEGER);
  unsigned char sha1[20];
  // The digest covers the whole DER encoding, not the signed part alone. PKCS#11 defines a
  // certificate's check value as the first three bytes of this SHA-1.
  EVP_Digest(e.der.data(), e.der.size(), sha1, nullptr, EVP_sha1(), nullptr);
  e.check_value.assign(sha1, sha1 + 3);
  e.start = Date(X509_get0_notBefore(x));
  e.end = Date(X509_get0_notAfter(x));
  // The names, serial and times above are pointers into `x`, so it is freed only after the last of
  // them has been copied.
  X509_free(x);
  return e;
}

// Adds certificate files to the module fixture and small readers for what the module shows. The
// tests name these files in their configuration lines and compare the objects with the PEM text
// kept here.
class CertificateObjectsTest : public ModuleTest {
 protected:
  // GoogleTest calls only this version, which hides the base one, so the base setup has to be
  // called explicitly. It runs once for each test suite, before the suite's first test.
  static void SetUpTestSuite() {
    ModuleTest::SetUpTestSuite();
    // Key 2 signs both certificates, but the leaf certifies key 1. That is why the leaf is
    // accepted for key 1 and refused for key 2 in the tests below.
    const Orvane::KeyMaterial material = Orvane::WrapKeyMaterial(TestKey1(), TestKey2());
    root_ = Orvane::CreateSelfSignedCertificate(material, 2, "/CN=Module Root/O=Example", 30, true);
    leaf_ = Orvane::IssueCertificate(material, 2, root_,
                                     Orvane::CreateCertificateRequest(material, 1, "/CN=module signer"), 20,
                                     "clientAuth");
    // The leaf comes first and its issuer second. The tests expect the objects in this same order,
    // the key's certificate and then chain 1.
    WriteText("chain.pem", leaf_ + root_);
    WriteText("leaf.pem", leaf_);
    WriteText("none.pem", "no certificate here\n");
    // Exactly 1 MiB, and one byte more: PEM reading skips the text after the certificate.
    const std::string padded = leaf_ + std::string(std::size_t{1} << 20, '.').substr(leaf_.size());
    // The dots fill up what the leaf leaves of 1,048,576 bytes: a leaf of 1,200 bytes gets
    // 1,047,376 dots. The second file therefore has 1,048,577 bytes.
    WriteText("mib.pem", padded);
    WriteText("over.pem", padded + ".");
  }

  static void WriteText(const std::string& name, const std::string& text) { Write(name, Bytes(text.begin(), text.end())); }

  // Reads a value of unknown size in two calls. With a null pValue the first call only reports the
  // length, and the second one fills a buffer of that length.
  Bytes Attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK) << type;
    Bytes value(attribute.ulValueLen);
    // The structure is reused on purpose: ulValueLen still holds the reported length and now tells
    // the module how large the buffer is.
    attribute.pValue = value.data();
    EXPECT_EQ(f->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK) << type;
    return value;
  }

  // The size is checked first, and the copy is limited to the shorter of the two sizes. With a
  // value of the wrong length the test fails without reading or writing past either end.
  CK_ULONG Ulong(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    const Bytes value = Attribute(session, object, type);
    CK_ULONG number = 0;
    EXPECT_EQ(value.size(), sizeof number);
    std::memcpy(&number, value.data(), std::min(value.size(), sizeof number));
    return number;
  }

  std::vector<CK_OBJECT_HANDLE> Certificates(CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS object_class = CKO_CERTIFICATE;
    return Find(session, {{CKA_CLASS, &object_class, sizeof object_class}});
  }

  // The field is a fixed 64-byte array, padded with blanks and without a terminator, so its size
  // has to be passed along.
  std::string Description(CK_SLOT_ID slot) {
    CK_SLOT_INFO info{};
    EXPECT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
    return Text(info.slotDescription, sizeof info.slotDescription);
  }

  // Static because the suite setup fills them before any fixture object exists. The tests only
  // read them.
  static inline std::string root_;
  static inline std::string leaf_;
};

TEST_F(CertificateObjectsTest, KeyCertificateAndChainCarryWhatOpenSslReads) {
  // Config() takes up the first two lines, and the same chain is given to both tokens, so one loop
  // can hold both slots to the same expectations.
  Start(Config() + "certificate first 1 chain.pem\ncertificate second 1 chain.pem\n");
  for (const CK_SLOT_ID slot : {CK_SLOT_ID{0}, CK_SLOT_ID{1}}) {
    SCOPED_TRACE(slot);
    const CK_SESSION_HANDLE session = Open(slot);
    // Public objects: a version-2 token shows them before a login too.
    const std::vector<CK_OBJECT_HANDLE> found = Certificates(session);
    // An assertion that stops the test, because the loop below indexes `found` by row.
    ASSERT_EQ(found.size(), 2u);
    struct Row {
      const std::string& pem;
      Bytes id;
      std::string label;
      CK_ULONG category;
    };
    // A key's certificate has the key's number as its id, and a chain certificate adds its
    // position: {1} and then {1, 1}. In PKCS#11, category 1 is a token user's certificate and 2 an
    // authority's.
    const std::vector<Row> rows = {{leaf_, {1}, "key1", 1}, {root_, {1, 1}, "key1 chain 1", 2}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].label);
      const Expected expected = Read(rows[i].pem);
      const CK_OBJECT_HANDLE object = found[i];
      EXPECT_EQ(Ulong(session, object, CKA_CLASS), CKO_CERTIFICATE);
      EXPECT_EQ(Ulong(session, object, CKA_CERTIFICATE_TYPE), CKC_X_509);
      EXPECT_EQ(Ulong(session, object, CKA_CERTIFICATE_CATEGORY), rows[i].category);
      EXPECT_EQ(Attribute(session, object, CKA_PRIVATE), Bytes{CK_FALSE});
      EXPECT_EQ(Attribute(session, object, CKA_TOKEN), Bytes{CK_TRUE});
      EXPECT_EQ(Attribute(session, object, CKA_ID), rows[i].id);
      const Bytes label = Attribute(session, object, CKA_LABEL);
      EXPECT_EQ(std::string(label.begin(), label.end()), rows[i].label);
      EXPECT_EQ(Attribute(session, object, CKA_VALUE), expected.der);
      EXPECT_EQ(Attribute(session, object, CKA_SUBJECT), expected.subject);
      EXPECT_EQ(Attribute(session, object, CKA_ISSUER), expected.issuer);
      EXPECT_EQ(Attribute(session, object, CKA_SERIAL_NUMBER), expected.serial);
      EXPECT_EQ(Attribute(session, object, CKA_CHECK_VALUE), expected.check_value);
      const Bytes start = Attribute(session, object, CKA_START_DATE);
      const Bytes end = Attribute(session, object, CKA_END_DATE);
      EXPECT_EQ(std::string(start.begin(), start.end()), expected.start);
      EXPECT_EQ(std::string(end.begin(), end.end()), expected.end);
    }
    // The key's certificate is found by the key's id, as clients look for it.
    CK_OBJECT_CLASS object_class = CKO_CERTIFICATE;
    std::uint8_t id = 1;
    // Ids must match in full: {1} finds the leaf but not the root, although the root's id {1, 1}
    // begins with the same byte.
    EXPECT_EQ(Find(session, {{CKA_CLASS, &object_class, sizeof object_class}, {CKA_ID, &id, 1}}),
              std::vector<CK_OBJECT_HANDLE>{found[0]});
    // Read-only, like every object of the token; not a key.
    EXPECT_EQ(f->C_DestroyObject(session, found[0]), CKR_SESSION_READ_ONLY);
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    // Any error will do here; the test doesn't fix which one the module returns.
    EXPECT_NE(f->C_SignInit(session, &mechanism, found[0]), CKR_OK);
    // The login gives the version-2 token its first chance to compare the certificate with the
    // key. Since the leaf does belong to key 1, both objects must still be there afterwards.
    if (slot == 1) {
      ASSERT_EQ(Login(session, kPin), CKR_OK);
      EXPECT_EQ(Certificates(session).size(), 2u);
    }
    EXPECT_EQ(Description(slot), slot == 0 ? "Orvane key material, token first" : "Orvane key material, token second");
  }
}

// One configuration line with what slot 0 must then show. A row that expects one certificate is an
// accepted case, with the token's ordinary description.
struct Refusal {
  const char* name;
  std::string line;         // the second line of the configuration, after "token first v1.okm"
  std::string description;  // of slot 0
  std::size_t certificates;
};

// By name: GoogleTest would otherwise print the row's bytes, its padding among them.
void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

// Being a suite of its own, it runs the inherited setup again, so the certificates and files are
// made anew for these rows.
class CertificateRefusalTest : public CertificateObjectsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CertificateRefusalTest, NotShownAndTheSlotSaysWhy) {
  ::testing::internal::CaptureStderr();
  // The capture spans only Start, so the variable has to be set before it for the reason to appear
  // in `debug`.
  setenv("ORVANE_PKCS11_DEBUG", "1", 1);
  Start("token first v1.okm\n" + GetParam().line + "\n");
  const std::string debug = ::testing::internal::GetCapturedStderr();
  const CK_SESSION_HANDLE session = Open(0);
  EXPECT_EQ(Certificates(session).size(), GetParam().certificates);
  EXPECT_EQ(Find(session).size(), 4 + GetParam().certificates);  // the keys are there whatever happens
  EXPECT_EQ(Description(0), GetParam().description);
  if (GetParam().certificates == 0) {
    EXPECT_NE(debug.find(GetParam().description.substr(8)), std::string::npos) << debug;
  }
}

// The two size rows differ by a single byte and so fix the limit as inclusive. The row names
// become part of the test names, where GoogleTest allows no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateRefusalTest,
    ::testing::Values(
        Refusal{"AnotherKeysCertificate", "certificate first 2 leaf.pem",
                "line 2: key 2's certificate not shown: its key is not key 2's", 0},
        Refusal{"NoCertificate", "certificate first 1 none.pem", "line 2: key 1's certificate not shown: no certificate in file", 0},
        Refusal{"OneMiB", "certificate first 1 mib.pem", "Orvane key material, token first", 1},
        Refusal{"OverOneMiB", "certificate first 1 over.pem", "line 2: key 1's certificate not shown: file over 1 MiB", 0},
        Refusal{"Missing", "certificate first 1 nothere.pem", "line 2: key 1's certificate not shown: file missing", 0}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

TEST_F(CertificateObjectsTest, LinesThatCannotBeUsedAreSlotsThatSayWhy) {
  Start("token first v1.okm\ncertificate nobody 1 leaf.pem\ncertificate first 3 leaf.pem\n"
        "certificate first 1 leaf.pem\ncertificate first 1 chain.pem\n");
  CK_ULONG count = 0;
  // CK_FALSE asks for every slot, with or without a token, and the null list makes the call return
  // just the count. The four are one token and three problems.
  ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(Description(1), "line 3: expected: certificate LABEL N PATH, N 1 or 2");
  EXPECT_EQ(Description(2), "line 2: certificate for 'nobody': no token has that label");
  EXPECT_EQ(Description(3), "line 5: key 1 of 'first' has a certificate on line 4");
  EXPECT_EQ(Certificates(Open(0)).size(), 1u);
}

TEST_F(CertificateObjectsTest, AVersion2TokenDropsAnotherKeysCertificateAtItsFirstLogin) {
  // Before a login the keys' public parts are not known; the first login checks what was shown.
  Start(Config() + "certificate second 2 leaf.pem\n");
  const CK_SESSION_HANDLE session = Open(1);
  // The leaf certifies key 1 and is wrong for key 2, yet it is still shown at this point.
  EXPECT_EQ(Certificates(session).size(), 1u);
  ASSERT_EQ(Login(session, kPin), CKR_OK);
  // The same session, opened before the login, must no longer find the object.
  EXPECT_EQ(Certificates(session).size(), 0u);
  EXPECT_EQ(Description(1), "line 3: key 2's certificate not shown: its key is not key 2's");
}

}  // namespace
