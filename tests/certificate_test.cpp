// SPDX-License-Identifier: Apache-2.0
// Requests and certificates made with the test keys, read back and checked by OpenSSL directly: the
// signatures under the keys' own PEMs, chains by X509_verify_cert with the purposes a client checks,
// the profile's fields, and subjects against what `openssl req -subj` makes of the same text.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <orvane/certificate.hpp>
#include <orvane/errors.hpp>

#include "test_support.hpp"

namespace Orvane {
namespace {

using testing::DecodeKey;
using testing::TestKey1;
using testing::TestKey2;

// The free function is a template argument, so the deleter carries no state and a unique_ptr using
// it can be built from a raw pointer alone. The templated call operator lets this one struct serve
// the X509, request, store, context and BIO aliases below.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    // The result is dropped, which matters for BIO_free: it returns an int where the other free
    // functions return void. unique_ptr does not call its deleter for a null pointer.
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

X509Ptr ReadCertificate(const std::string& pem) {
  // The BIO reads the string's memory in place without copying it, so `pem` has to outlive the
  // BIO. It does here, since the BIO dies with this function.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // An ASSERT macro needs a function returning void, so this is an EXPECT: a PEM that does not
  // parse is recorded as a failure, and the caller goes on with an empty pointer.
  EXPECT_TRUE(certificate) << pem;
  return certificate;
}

ReqPtr ReadRequest(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  ReqPtr request(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
  EXPECT_TRUE(request) << pem;
  return request;
}

std::string NameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The RFC 2253 form prints the name's parts last to first, so "/CN=release signer/O=Example"
  // reads "O=Example,CN=release signer". Taking out ASN1_STRFLGS_ESC_MSB leaves bytes above 127 as
  // they are instead of turning them into hex escapes.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  // `data` points into the BIO's own buffer, which has no terminating zero, so the string is built
  // from pointer and length. That copy is made before the BIO is freed on return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(length)};
}

std::vector<std::uint8_t> NameDer(const X509_NAME* name) {
  unsigned char* der = nullptr;
  // With a null output pointer, i2d allocates the buffer itself. The bytes are copied into the
  // vector first, and the buffer then goes back through OPENSSL_free, the counterpart of OpenSSL's
  // allocator.
  const int length = i2d_X509_NAME(name, &der);
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// What OpenSSL's verifier says of `leaf` under the trust anchor `root` for `purpose`.
int VerifyChain(X509* root, X509* leaf, int purpose) {
  StorePtr store(X509_STORE_new());
  // The store takes a reference of its own, so the caller still owns `root` and the store can be
  // freed here without ending its life.
  X509_STORE_add_cert(store.get(), root);
  StoreCtxPtr context(X509_STORE_CTX_new());
  // The null last argument means no intermediate certificates are offered: `leaf` has to be issued
  // directly by `root`, or be that anchor itself.
  X509_STORE_CTX_init(context.get(), store.get(), leaf, nullptr);
  // The purpose must be set before X509_verify_cert runs. It is what makes the verifier look at
  // the extended key usage; without it, a chain with sound signatures would pass for a TLS server
  // as well as for a client.
  X509_STORE_CTX_set_purpose(context.get(), purpose);
  const int verified = X509_verify_cert(context.get());
  const int error = X509_STORE_CTX_get_error(context.get());
  // A failed verification can leave entries on the thread's error queue. That queue outlives a
  // test, and a later test expects to find it empty.
  ERR_clear_error();
  return verified == 1 ? X509_V_OK : error;
}

// The value of `nid`'s extension in `certificate` as OpenSSL prints it, and whether it is critical;
// "" when it is missing.
std::string ExtensionText(X509* certificate, int nid, bool* critical = nullptr) {
  // Starting at -1 makes the search begin with the first extension. When none is found the
  // function returns before touching `critical`, so the caller's variable keeps its earlier value.
  const int index = X509_get_ext_by_NID(certificate, nid, -1);
  if (index < 0) return "";
  X509_EXTENSION* extension = X509_get_ext(certificate, index);
  if (critical != nullptr) *critical = X509_EXTENSION_get_critical(extension) == 1;
  BioPtr bio(BIO_new(BIO_s_mem()));
  X509V3_EXT_print(bio.get(), extension, 0, 0);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(length)};
}

// GoogleTest builds a new fixture for every test, so no test sees material used by another. The
// raw keys are decoded separately from `material`, so a signature made with key number 1 or 2 can
// be checked against `key1` or `key2` without going through the code under test.
class CertificateTest : public ::testing::Test {
 protected:
  const KeyMaterial material = WrapKeyMaterial(TestKey1(), TestKey2());
  const EvpPkeyPtr key1 = DecodeKey(TestKey1());
  const EvpPkeyPtr key2 = DecodeKey(TestKey2());
};

TEST_F(CertificateTest, RequestIsSignedByTheKeyAndCarriesSubjectAndNames) {
  const std::vector<std::string> names = {"DNS:build.example.org", "IP:192.0.2.7", "IP:2001:db8::1",
                                          "email:release@example.org", "URI:https://example.org/signer"};
  const std::string pem = CreateCertificateRequest(material, 1, "/CN=release signer/O=Example", names);
  ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE REQUEST-----\n")) << pem;
  const ReqPtr request = ReadRequest(pem);
  EXPECT_EQ(X509_REQ_verify(request.get(), key1.get()), 1);
  // The counter-check: a verifier that accepted everything would pass the line above but not this
  // one. The expected failure leaves errors on OpenSSL's queue, hence the clearing that follows.
  EXPECT_EQ(X509_REQ_verify(request.get(), key2.get()), 0);
  ERR_clear_error();
  EXPECT_EQ(X509_REQ_get_signature_nid(request.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(NameText(X509_REQ_get_subject_name(request.get())), "O=Example,CN=release signer");

  // The requested names, against the extension OpenSSL makes of the same list itself.
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request.get());
  ASSERT_NE(extensions, nullptr);
  ASSERT_EQ(sk_X509_EXTENSION_num(extensions), 1);
  X509_EXTENSION* expected = X509V3_EXT_conf_nid(
      nullptr, nullptr, NID_subject_alt_name,
      "DNS:build.example.org,IP:192.0.2.7,IP:2001:db8::1,email:release@example.org,URI:https://example.org/signer");
  ASSERT_NE(expected, nullptr);
  // This compares the encoded extension values byte for byte, so the order of the names and the
  // type of each count, not just their printed text. The critical flag is not part of the compared
  // data.
  EXPECT_EQ(ASN1_STRING_cmp(X509_EXTENSION_get_data(sk_X509_EXTENSION_value(extensions, 0)),
                            X509_EXTENSION_get_data(expected)),
            0);
  X509_EXTENSION_free(expected);
  // X509_REQ_get_extensions hands over a new stack, so both the stack and its elements are freed
  // here.
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}

// The subject of `subject` as `openssl req -new -utf8 -subj` encodes it for `key_pem`; empty when
// openssl refuses it.
std::vector<std::uint8_t> OpenSslSubjectDer(const std::string& subject) {
  // The key is fixed: openssl needs one to sign the request, but the encoding of the subject does
  // not depend on it.
  const std::string key = std::string(ORVANE_TEST_DATA_DIR) + "/test_only_rsa2048_key1.pem";
  std::string quoted = "'";
  // A single quote cannot be escaped inside a single-quoted shell word, so the word is closed, an
  // escaped quote added, and the word reopened: a'b becomes 'a'\''b'. Backslashes pass through the
  // shell unchanged, so the subject's own escapes reach openssl as written.
  for (const char c : subject) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const std::string command = "openssl req -new -utf8 -key " + key + " -subj " + quoted + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string pem;
  // The request is read in blocks of up to 4096 bytes, and a read of zero bytes ends the loop. A
  // refusal shows as no output at all, since stderr is discarded and the exit status is not looked
  // at.
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) pem.append(buffer.data(), n);
  pclose(pipe);
  if (pem.empty()) return {};
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  ReqPtr request(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
  return request ? NameDer(X509_REQ_get_subject_name(request.get())) : std::vector<std::uint8_t>{};
}

TEST_F(CertificateTest, SubjectsAreEncodedAsOpenSslReqEncodesThem) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "the openssl program is missing";
  // The literals are C++ escaped. The third one is the text /CN=a\/b\+c\\d/O=x=y, whose escapes
  // give a common name of a/b+c\d, while the first '=' of the next part splits it into type O and
  // value x=y.
  const std::vector<std::string> subjects = {
      "/CN=release signer/O=Example",
      "/C=DE/ST=Berlin/L=Berlin/O=Example GmbH/OU=Build/CN=signer",
      "/CN=a\\/b\\+c\\\\d/O=x=y",                     // escapes, and '=' inside a value
      "/CN=multi+UID=valued/O=Example",                // a multi-valued RDN
      "/CN=Grüße für Ünïcode/O=例え",                  // UTF-8
      "/2.5.4.3=by oid/emailAddress=ops@example.org",  // a dotted OID and an IA5String attribute
      "/CN=kept/OU=/O=Example",                        // an empty value is left out
      "/CN=trailing slash/",
  };
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject);
    const ReqPtr request = ReadRequest(CreateCertificateRequest(material, 1, subject));
    const std::vector<std::uint8_t> expected = OpenSslSubjectDer(subject);
    // An empty result means openssl refused the subject or could not be run, which leaves nothing
    // to compare with. The ASSERT ends the whole test, so later subjects are not tried.
    ASSERT_FALSE(expected.empty());
    // Comparing DER also covers what printed text hides: the string type chosen for each value,
    // the order of the parts, and how a multi-valued part is grouped.
    EXPECT_EQ(NameDer(X509_REQ_get_subject_name(request.get())), expected);
  }
}

TEST_F(CertificateTest, SelfSignedLeafHasTheProfile) {
  // The clock is read on both sides of the call, so notBefore can be checked against a range
  // instead of one exact second.
  std::time_t before = std::time(nullptr);
  const std::string pem = CreateSelfSignedCertificate(material, 1, "/CN=release signer", 365);
  std::time_t after = std::time(nullptr);
  const X509Ptr certificate = ReadCertificate(pem);
  X509* x = certificate.get();
  EXPECT_EQ(X509_verify(x, key1.get()), 1);
  EXPECT_EQ(X509_get_version(x), 2);  // v3
  EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);

  // Serial: 16 bytes, positive.
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  // OpenSSL keeps the magnitude without the leading zero that DER adds when the top bit is set. A
  // length of 16 therefore also says that the first byte of the serial is not zero.
  EXPECT_EQ(ASN1_STRING_length(serial), 16);
  EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);  // not V_ASN1_NEG_INTEGER

  // Validity: from now, exactly 365 days.
  int days = 0;
  int seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x), X509_get0_notAfter(x)), 1);
  EXPECT_EQ(days, 365);
  EXPECT_EQ(seconds, 0);
  // X509_cmp_time: 1 when the certificate's time is later, -1 when earlier or equal.
  before -= 1;
  // Equal times compare as -1, hence the second taken off `before`. If the clock read 100 and
  // notBefore is also 100, comparing with 100 would give -1, while comparing with 99 gives 1.
  // `after` needs no such shift, because -1 is the expected answer there.
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &before), 1);
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &after), -1);

  bool critical = false;
  EXPECT_EQ(ExtensionText(x, NID_basic_constraints, &critical), "CA:FALSE");
  EXPECT_TRUE(critical);
  EXPECT_EQ(ExtensionText(x, NID_key_usage, &critical), "Digital Signature");
  EXPECT_TRUE(critical);
  // `critical` is still true from the key usage check, so the false expected next can come only
  // from this extension having been found and read.
  EXPECT_EQ(ExtensionText(x, NID_ext_key_usage, &critical), "Code Signing");
  EXPECT_FALSE(critical);
  EXPECT_EQ(ExtensionText(x, NID_subject_alt_name), "");

  // The key identifiers: the SHA-1 of the key's bits (RFC 5280, 4.2.1.2), the authority's the same.
  std::array<unsigned char, 20> sha1{};
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
  const auto bits_length = static_cast<std::size_t>(ASN1_STRING_length(bits));
  // The hash covers the content of the bit string alone, without its tag, length or count of
  // unused bits. Hashing the whole encoded public key structure would give a different identifier.
  ASSERT_EQ(EVP_Digest(ASN1_STRING_get0_data(bits), bits_length, sha1.data(), nullptr, EVP_sha1(), nullptr), 1);
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x);
  ASSERT_NE(ski, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(ASN1_STRING_get0_data(ski), ASN1_STRING_get0_data(ski) + 20),
            std::vector<unsigned char>(sha1.begin(), sha1.end()));
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(x), ski), 0);

  // A self-signed leaf is its own trust anchor for code signing, not a CA.
  EXPECT_NE(X509_get_extended_key_usage(x) & XKU_CODE_SIGN, 0u);
  EXPECT_EQ(X509_check_ca(x), 0);
}

TEST_F(CertificateTest, RootIssuesCertificatesThatOpenSslVerifiesForTheirPurposes) {
  // Key 2 plays the CA and key 1 the applicant throughout this test. Keeping them apart lets the
  // checks tell the signing key from the certified one: the leaf must verify under key 2 yet
  // contain key 1.
  const std::string root_pem = CreateSelfSignedCertificate(material, 2, "/CN=Example Root/O=Example", 3650, true);
  const X509Ptr root = ReadCertificate(root_pem);
  bool critical = false;
  EXPECT_EQ(ExtensionText(root.get(), NID_basic_constraints, &critical), "CA:TRUE");
  EXPECT_TRUE(critical);
  EXPECT_EQ(ExtensionText(root.get(), NID_key_usage, &critical), "Certificate Sign, CRL Sign");
  EXPECT_TRUE(critical);
  EXPECT_EQ(ExtensionText(root.get(), NID_ext_key_usage), "");  // a root is not limited by default
  EXPECT_EQ(X509_verify(root.get(), key2.get()), 1);

  const std::vector<std::string> names = {"DNS:signer.example.org", "email:signer@example.org"};
  const std::string request = CreateCertificateRequest(material, 1, "/CN=signer/O=Example", names);
  const std::string leaf_pem = IssueCertificate(material, 2, root_pem, request, 30, "clientAuth,emailProtection");
  const X509Ptr leaf = ReadCertificate(leaf_pem);
  EXPECT_EQ(X509_verify(leaf.get(), key2.get()), 1);
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(leaf.get()), key1.get()), 1);
  EXPECT_EQ(NameText(X509_get_subject_name(leaf.get())), "O=Example,CN=signer");
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf.get()), X509_get_subject_name(root.get())), 0);
  // The leaf's authority key identifier has to repeat the root's subject key identifier, since a
  // verifier uses the pair to pick the issuer and rejects a candidate whose identifier differs.
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(leaf.get()), X509_get0_subject_key_id(root.get())), 0);
  EXPECT_EQ(ExtensionText(leaf.get(), NID_subject_alt_name), "DNS:signer.example.org, email:signer@example.org");
  EXPECT_EQ(ExtensionText(leaf.get(), NID_ext_key_usage), "TLS Web Client Authentication, E-mail Protection");
  EXPECT_EQ(ExtensionText(leaf.get(), NID_basic_constraints), "CA:FALSE");

  EXPECT_EQ(VerifyChain(root.get(), leaf.get(), X509_PURPOSE_SSL_CLIENT), X509_V_OK);
  EXPECT_EQ(VerifyChain(root.get(), leaf.get(), X509_PURPOSE_SMIME_SIGN), X509_V_OK);
  // The signature and dates are the same as in the two accepted calls. What fails is the usage:
  // the leaf lists client authentication and e-mail protection but not server authentication.
  EXPECT_EQ(VerifyChain(root.get(), leaf.get(), X509_PURPOSE_SSL_SERVER), X509_V_ERR_INVALID_PURPOSE);

  // Every certificate has a serial of its own.
  const X509Ptr again = ReadCertificate(IssueCertificate(material, 2, root_pem, request, 30));
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(leaf.get()), X509_get0_serialNumber(again.get())), 0);
  EXPECT_EQ(ExtensionText(again.get(), NID_ext_key_usage), "Code Signing");
}

TEST_F(CertificateTest, ValidityIsOneDayTo36500Days) {
  // Both ends of the accepted range; the values just outside, 0 and 36501, are among the refused
  // cases further down. The long one ends after 2049, where X.509 dates change from UTCTime to
  // GeneralizedTime, and ASN1_TIME_diff reads both.
  for (const std::int32_t days : {1, 36500}) {
    const X509Ptr certificate = ReadCertificate(CreateSelfSignedCertificate(material, 1, "/CN=x", days));
    int diff_days = 0;
    int diff_seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&diff_days, &diff_seconds, X509_get0_notBefore(certificate.get()),
                             X509_get0_notAfter(certificate.get())),
              1);
    EXPECT_EQ(diff_days, days);
  }
}

// Text of a request or certificate `pem` with one byte of its signature changed.
std::string WithDamagedSignature(const std::string& pem) {
  // The input is parsed as a certificate request, so a certificate's PEM would not get past this
  // step.
  const ReqPtr request = ReadRequest(pem);
  unsigned char* der = nullptr;
  const int length = i2d_X509_REQ(request.get(), &der);
  // The signature is the last field of a request, so the last DER byte belongs to it. Flipping one
  // bit changes no tag or length: the result still parses, and the refusal has to come from
  // checking the signature.
  der[length - 1] ^= 0x01;
  // d2i moves the pointer it is given past the bytes it has read. A second pointer takes that
  // change, and `der` keeps the start of the buffer for OPENSSL_free.
  const unsigned char* in = der;
  ReqPtr damaged(d2i_X509_REQ(nullptr, &in, length));
  OPENSSL_free(der);
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509_REQ(bio.get(), damaged.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(size)};
}

TEST_F(CertificateTest, RefusesWhatCannotBeUsedNamingTheArgument) {
  const std::string root = CreateSelfSignedCertificate(material, 2, "/CN=Root", 10, true);
  const std::string leaf = CreateSelfSignedCertificate(material, 2, "/CN=Leaf", 10);
  const std::string request = CreateCertificateRequest(material, 1, "/CN=signer");
  // One refused call with the argument that must be blamed and a fragment of the message. The
  // lambdas capture by reference, so `root`, `leaf` and `request` have to stay alive until the
  // loop below has run them.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* param;
    const char* message;  // a part of what()
  };
  // Each call is meant to have a single fault, so that the refusal can be pinned to it. For
  // example, the root holds key 2, so issuing with key 1 and otherwise good arguments can fail
  // only on the mismatch between key and CA certificate.
  const std::vector<Case> cases = {
      {"subject without a slash", [&] { CreateCertificateRequest(material, 1, "CN=x"); }, "subject", "start with '/'"},
      {"subject without =", [&] { CreateCertificateRequest(material, 1, "/CN"); }, "subject", "no '='"},
      {"subject with no type", [&] { CreateCertificateRequest(material, 1, "/=x"); }, "subject", "no type"},
      {"subject unknown type", [&] { CreateCertificateRequest(material, 1, "/XX=x"); }, "subject", "unknown"},
      {"subject escape at end", [&] { CreateCertificateRequest(material, 1, "/CN=x\\"); }, "subject", "escape"},
      {"subject empty", [&] { CreateCertificateRequest(material, 1, "/"); }, "subject", "no attribute"},
      {"subject two slashes", [&] { CreateCertificateRequest(material, 1, "/CN=x//O=y"); }, "subject", "empty"},
      {"subject dangling plus", [&] { CreateCertificateRequest(material, 1, "/CN=x+"); }, "subject", "'+'"},
      {"country of three letters", [&] { CreateCertificateRequest(material, 1, "/C=DEU"); }, "subject", "C=DEU"},
      {"subject not UTF-8", [&] { CreateCertificateRequest(material, 1, "/CN=\xff"); }, "subject", ""},
      {"name of unknown form", [&] { CreateSelfSignedCertificate(material, 1, "/CN=x", 1, false, "", std::vector<std::string>{"RID:1.2.3"}); }, "names", "RID:1.2.3"},
      {"name IP that does not parse", [&] { CreateCertificateRequest(material, 1, "/CN=x", std::vector<std::string>{"IP:300.1.1.1"}); }, "names", "300.1.1.1"},
      {"name with space", [&] { CreateCertificateRequest(material, 1, "/CN=x", std::vector<std::string>{"DNS:a b"}); }, "names", "printable"},
      {"name empty", [&] { CreateCertificateRequest(material, 1, "/CN=x", std::vector<std::string>{"DNS:"}); }, "names", "empty"},
      {"e-mail without @", [&] { CreateCertificateRequest(material, 1, "/CN=x", std::vector<std::string>{"email:x"}); }, "names", "e-mail"},
      {"days 0", [&] { CreateSelfSignedCertificate(material, 1, "/CN=x", 0); }, "days", "0 is out of range"},
      {"days 36501", [&] { CreateSelfSignedCertificate(material, 1, "/CN=x", 36501); }, "days", "36501"},
      {"issue days 0", [&] { IssueCertificate(material, 2, root, request, 0); }, "days", "out of range"},
      {"usage unknown", [&] { CreateSelfSignedCertificate(material, 1, "/CN=x", 1, false, "anyUsage"); }, "usage", "anyUsage"},
      {"usage empty item", [&] { CreateSelfSignedCertificate(material, 1, "/CN=x", 1, false, "codeSigning,"); }, "usage", "''"},
      {"usage twice", [&] { IssueCertificate(material, 2, root, request, 1, "clientAuth,clientAuth"); }, "usage", "twice"},
      {"timeStamping with another", [&] { CreateSelfSignedCertificate(material, 1, "/CN=x", 1, false, "timeStamping,codeSigning"); }, "usage", "RFC 3161"},
      {"request not PEM", [&] { IssueCertificate(material, 2, root, "not a request", 1); }, "request", "not a PEM certificate request"},
      {"request damaged", [&] { IssueCertificate(material, 2, root, WithDamagedSignature(request), 1); }, "request", "does not verify"},
      {"CA certificate not PEM", [&] { IssueCertificate(material, 2, request, request, 1); }, "ca_certificate", "not a PEM certificate"},
      {"CA certificate a leaf", [&] { IssueCertificate(material, 2, leaf, request, 1); }, "ca_certificate", "not a CA"},
      {"CA certificate of another key", [&] { IssueCertificate(material, 1, root, request, 1); }, "ca_certificate", "not key 1's"},
      {"key number 3", [&] { CreateSelfSignedCertificate(material, 3, "/CN=x", 1); }, "key_no", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // Reached only when the call returned without throwing. ADD_FAILURE does not stop the test,
      // so the remaining cases still run; an exception of another type is not caught here and
      // would end the test.
      ADD_FAILURE() << "not refused";
    } catch (const ArgumentException& error) {
      EXPECT_EQ(error.ParamName(), c.param);
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  // Checked once after the loop, so a leftover entry shows that some call left it but not which
  // one.
  EXPECT_EQ(ERR_peek_error(), 0u);  // no failure left on OpenSSL's queue
}

TEST_F(CertificateTest, TimeStampingAloneIsCritical) {
  const X509Ptr certificate =
      ReadCertificate(CreateSelfSignedCertificate(material, 1, "/CN=tsa", 1, false, "timeStamping"));
  bool critical = false;
  EXPECT_EQ(ExtensionText(certificate.get(), NID_ext_key_usage, &critical), "Time Stamping");
  EXPECT_TRUE(critical);
  // The final 0 asks about the certificate as an end entity, not as a CA. OpenSSL accepts this
  // purpose only if time stamping is the sole extended usage and that extension is critical, so
  // the check confirms both from the verifier's side.
  EXPECT_EQ(X509_check_purpose(certificate.get(), X509_PURPOSE_TIMESTAMP_SIGN, 0), 1);
}

}  // namespace
}  // namespace Orvane
