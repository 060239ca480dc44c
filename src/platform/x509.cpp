// SPDX-License-Identifier: Apache-2.0
#include "platform/x509.hpp"

#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <orvane/errors.hpp>

#include "platform/cryptographic_exception.hpp"
#include "platform/openssl_ptr.hpp"

namespace Orvane {
namespace {

using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, OpenSslDeleter<X509_REQ_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSslDeleter<X509_NAME_free>>;
using X509AlgorPtr = std::unique_ptr<X509_ALGOR, OpenSslDeleter<X509_ALGOR_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, OpenSslDeleter<ASN1_INTEGER_free>>;
using Asn1BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, OpenSslDeleter<ASN1_BIT_STRING_free>>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>>;
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, OpenSslDeleter<GENERAL_NAME_free>>;

// Frees the stack together with the names in it. Names pushed in SetSubjectAltNames therefore must
// not keep another owner.
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* names) const noexcept { GENERAL_NAMES_free(names); }
};
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

// Frees each extension and then the stack; freeing the stack alone would leak its elements.
struct ExtensionStackFree {
  void operator()(STACK_OF(X509_EXTENSION) * extensions) const noexcept {
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  }
};
using ExtensionStackPtr = std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionStackFree>;

// A read-only memory BIO over `text`.
BioPtr ReadBio(std::string_view text) {
  // The BIO takes its length as an int, and a negative one would mean a zero-terminated string.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw ArgumentException("pem", "too long");
  // The BIO points into `text` without copying it, so the text must outlive the BIO.
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw OpenSslError("cannot read PEM text");
  return bio;
}

// The text written to a memory BIO by `write`.
template <typename Write>
std::string WrittenText(Write&& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // `write` reports success as 1, as OpenSSL's PEM writers do.
  if (!bio || write(bio.get()) != 1) throw OpenSslError("cannot write PEM");
  char* data = nullptr;
  // `data` points into the BIO's own buffer; the string returned copies it before the BIO is
  // freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(length)};
}

// The DER encoding by `encode`, an i2d function.
template <typename T, typename Encode>
std::vector<std::uint8_t> Der(T* object, Encode encode) {
  // A first call without a buffer only measures the encoding.
  const int length = encode(object, nullptr);
  if (length <= 0) throw OpenSslError("cannot encode DER");
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  // The second call moves this pointer past what it wrote, so a separate variable is passed and
  // `der` keeps its start.
  unsigned char* out = der.data();
  if (encode(object, &out) != length) throw OpenSslError("cannot encode DER");
  return der;
}

// Reads a public key alone; malformed text throws, so callers that return a bool answer false only
// for a well-formed key.
EvpPkeyPtr PublicKeyFromPem(std::string_view spki_pem) {
  const BioPtr bio = ReadBio(spki_pem);
  EvpPkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), /*x=*/nullptr, /*cb=*/nullptr, /*u=*/nullptr));
  if (!key) throw OpenSslError("not a SubjectPublicKeyInfo PEM");
  return key;
}

// The sha256WithRSAEncryption AlgorithmIdentifier, its parameters NULL as RFC 4055 asks.
void SetSha256WithRsa(X509_ALGOR* algorithm) {
  // OBJ_nid2obj gives an entry of OpenSSL's static table, so handing it to the set0 call needs
  // neither a copy nor a later free.
  if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL, /*pval=*/nullptr) != 1)
    throw OpenSslError("cannot set the signature algorithm");
}

// The date of an ASN1_TIME as "YYYYMMDD".
std::string Date(const ASN1_TIME* time) {
  struct tm parts = {};
  if (ASN1_TIME_to_tm(time, &parts) != 1) throw OpenSslError("cannot read a certificate's validity");
  char text[16];
  // A date such as 1 March 2030 gives "20300301", eight characters. A year that does not print as
  // four digits changes the count and is refused, so the text has a fixed width.
  if (std::strftime(text, sizeof text, "%Y%m%d", &parts) != 8) throw CryptographicException("date out of range");
  return text;
}

}  // namespace

// Owns the parsed request; objects sharing the handle share one OpenSSL structure, which is freed
// with the last of them.
struct X509Request::Handle {
  X509ReqPtr request;
};

struct X509Certificate::Handle {
  X509Ptr certificate;
};

X509Request X509Request::FromPem(std::string_view pem, const std::string& param) {
  const BioPtr bio = ReadBio(pem);
  X509ReqPtr request(PEM_read_bio_X509_REQ(bio.get(), /*x=*/nullptr, /*cb=*/nullptr, /*u=*/nullptr));
  // Empties the thread's error queue, so that a failed parse does not show up in the message of
  // some later OpenSSL error.
  ERR_clear_error();
  if (!request) throw ArgumentException(param, "not a PEM certificate request");
  return X509Request(std::make_shared<Handle>(Handle{std::move(request)}));
}

// Checks the request against the key inside it, which shows that the requester holds the private
// key. A missing key, an unsupported algorithm and a wrong signature all give false.
bool X509Request::SignatureVerifies() const {
  // Borrowed from the request, so it is not freed here.
  EVP_PKEY* key = X509_REQ_get0_pubkey(handle_->request.get());
  const bool verifies = key != nullptr && X509_REQ_verify(handle_->request.get(), key) == 1;
  ERR_clear_error();
  return verifies;
}

bool X509Request::SubjectIsEmpty() const {
  // Counts the attributes of the name; a request may validly carry none.
  return X509_NAME_entry_count(X509_REQ_get_subject_name(handle_->request.get())) == 0;
}

std::string X509Request::Pem() const {
  return WrittenText([&](BIO* bio) { return PEM_write_bio_X509_REQ(bio, handle_->request.get()); });
}

// Reads the first certificate block and ignores what follows it; AllFromPem reads them all.
// `param` names the caller's argument in the error.
X509Certificate X509Certificate::FromPem(std::string_view pem, const std::string& param) {
  const BioPtr bio = ReadBio(pem);
  X509Ptr certificate(PEM_read_bio_X509(bio.get(), /*x=*/nullptr, /*cb=*/nullptr, /*u=*/nullptr));
  ERR_clear_error();
  if (!certificate) throw ArgumentException(param, "not a PEM certificate");
  return X509Certificate(std::make_shared<Handle>(Handle{std::move(certificate)}));
}

// Reads the blocks in order until the text ends. Text without a certificate gives an empty vector,
// while one damaged block fails the whole call and returns none of those already read.
std::vector<X509Certificate> X509Certificate::AllFromPem(std::string_view pem) {
  const BioPtr bio = ReadBio(pem);
  std::vector<X509Certificate> certificates;
  for (;;) {
    // Each call continues where the last one stopped in the BIO, which is what moves the loop
    // forward.
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), /*x=*/nullptr, /*cb=*/nullptr, /*u=*/nullptr));
    if (!certificate) {
      // The end of the text is "no start line"; anything else is a block that does not parse.
      const unsigned long error = ERR_peek_last_error();
      if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
        // Reaching the end leaves an error in the queue although nothing went wrong, so it is
        // removed.
        ERR_clear_error();
        return certificates;
      }
      throw OpenSslError("a certificate does not parse");
    }
    certificates.push_back(X509Certificate(std::make_shared<Handle>(Handle{std::move(certificate)})));
  }
}

X509Certificate X509Certificate::FromDer(std::span<const std::uint8_t> der, const std::string& param) {
  // d2i_X509 takes its length as a long.
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) throw ArgumentException(param, "too long");
  const unsigned char* in = der.data();
  X509Ptr certificate(d2i_X509(/*a=*/nullptr, &in, static_cast<long>(der.size())));
  ERR_clear_error();
  // d2i_X509 moves `in` past what it parsed, so comparing it with the end refuses a certificate
  // followed by extra bytes.
  if (!certificate || in != der.data() + der.size()) throw ArgumentException(param, "not a DER certificate");
  return X509Certificate(std::make_shared<Handle>(Handle{std::move(certificate)}));
}

// True when the basic constraints say CA and the key usage, if there is one, permits signing
// certificates. CA:TRUE with only digitalSignature gives false.
bool X509Certificate::IsCa() const {
  X509* certificate = handle_->certificate.get();
  // Asking for the flags makes OpenSSL parse and cache the extensions; a failure there shows as
  // EXFLAG_INVALID, which is tested before the rest.
  const std::uint32_t flags = X509_get_extension_flags(certificate);
  ERR_clear_error();
  if ((flags & EXFLAG_INVALID) != 0 || (flags & EXFLAG_CA) == 0) return false;
  // A certificate without a key usage extension is not restricted, so its absence counts as
  // permission.
  return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(certificate) & KU_KEY_CERT_SIGN) != 0;
}

bool X509Certificate::HasPublicKey(std::string_view spki_pem) const {
  const EvpPkeyPtr key = PublicKeyFromPem(spki_pem);
  const EVP_PKEY* own = X509_get0_pubkey(handle_->certificate.get());
  // EVP_PKEY_eq gives 1 for equal keys, and zero or negative values for different keys, different
  // types or an unsupported comparison; only 1 counts.
  const bool same = own != nullptr && EVP_PKEY_eq(own, key.get()) == 1;
  ERR_clear_error();
  return same;
}

// Checks the signature alone: validity dates, issuer name and extensions play no part.
bool X509Certificate::SignatureVerifiesWith(std::string_view spki_pem) const {
  const EvpPkeyPtr key = PublicKeyFromPem(spki_pem);
  const bool verifies = X509_verify(handle_->certificate.get(), key.get()) == 1;
  ERR_clear_error();
  return verifies;
}

// The qualified name is needed because inside the class a plain Der would find this member and not
// the template.
std::vector<std::uint8_t> X509Certificate::Der() const { return Orvane::Der(handle_->certificate.get(), i2d_X509); }

std::vector<std::uint8_t> X509Certificate::SubjectDer() const {
  return Orvane::Der(X509_get_subject_name(handle_->certificate.get()), i2d_X509_NAME);
}

std::vector<std::uint8_t> X509Certificate::IssuerDer() const {
  return Orvane::Der(X509_get_issuer_name(handle_->certificate.get()), i2d_X509_NAME);
}

// Gives the whole INTEGER with tag and length, not just the value: serial 0x80 comes out as 02 02
// 00 80, with a zero byte that keeps it positive.
std::vector<std::uint8_t> X509Certificate::SerialNumberDer() const {
  return Orvane::Der(X509_get0_serialNumber(handle_->certificate.get()), i2d_ASN1_INTEGER);
}

std::string X509Certificate::NotBeforeDate() const { return Date(X509_get0_notBefore(handle_->certificate.get())); }

std::string X509Certificate::NotAfterDate() const { return Date(X509_get0_notAfter(handle_->certificate.get())); }

std::string X509Certificate::Pem() const {
  return WrittenText([&](BIO* bio) { return PEM_write_bio_X509(bio, handle_->certificate.get()); });
}

// The first three bytes of the SHA-1 digest over the certificate's DER encoding. That is enough
// for a comparison by eye but too short to identify a certificate.
std::vector<std::uint8_t> X509Certificate::CheckValue() const {
  std::vector<std::uint8_t> sha1(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (X509_digest(handle_->certificate.get(), EVP_sha1(), sha1.data(), &length) != 1 || length < 3)
    throw OpenSslError("cannot hash a certificate");
  sha1.resize(3);
  return sha1;
}

// `kind` decides which pointer is set; the other stays null, so code for one kind must not touch
// the other's.
struct X509Builder::State {
  Kind kind;
  X509ReqPtr request;
  X509Ptr certificate;
};

X509Builder::X509Builder(Kind kind) : state_(std::make_unique<State>()) {
  state_->kind = kind;
  if (kind == Kind::kRequest) {
    state_->request.reset(X509_REQ_new());
    // PKCS#10 knows one version, v1, encoded as 0.
    if (!state_->request || X509_REQ_set_version(state_->request.get(), 0) != 1)
      throw OpenSslError("cannot make a certificate request");
  } else {
    state_->certificate.reset(X509_new());
    // X.509 v3, encoded as 2: the profile's extensions need it.
    if (!state_->certificate || X509_set_version(state_->certificate.get(), 2) != 1)
      throw OpenSslError("cannot make a certificate");
  }
}

// Defined here because destroying the unique_ptr needs the complete State.
X509Builder::~X509Builder() = default;

// Builds the name completely before touching the request or certificate, so a refused attribute
// leaves the subject as it was.
void X509Builder::SetSubject(std::span<const NameAttribute> attributes) {
  X509NamePtr name(X509_NAME_new());
  if (!name) throw OpenSslError("cannot make a name");
  for (const NameAttribute& attribute : attributes) {
    const std::string shown = attribute.type + "=" + attribute.value;
    const Asn1ObjectPtr type(OBJ_txt2obj(attribute.type.c_str(), /*no_name=*/0));
    if (!type) {
      ERR_clear_error();
      throw ArgumentException("subject", "unknown attribute type '" + attribute.type + "'");
    }
    if (attribute.value.size() > static_cast<std::size_t>(INT_MAX)) throw ArgumentException("subject", "too long");
    // `set` -1 adds the attribute to the RDN of the one before (a multi-valued RDN), 0 makes a new RDN.
    if (X509_NAME_add_entry_by_OBJ(name.get(), type.get(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(attribute.value.data()),
                                   static_cast<int>(attribute.value.size()), /*loc=*/-1,
                                   /*set=*/attribute.joins_previous ? -1 : 0) != 1) {
      const CryptographicException reasons = OpenSslError("");
      throw ArgumentException("subject", "'" + shown + "' cannot be used" + reasons.what());
    }
  }
  // Only an empty list gets here without entries, since an attribute that cannot be added has
  // already thrown.
  if (X509_NAME_entry_count(name.get()) == 0) throw ArgumentException("subject", "names no attribute");
  // Both setters copy the name, so `name` is still freed here.
  const int set = state_->kind == Kind::kRequest ? X509_REQ_set_subject_name(state_->request.get(), name.get())
                                                 : X509_set_subject_name(state_->certificate.get(), name.get());
  if (set != 1) throw OpenSslError("cannot set the subject");
}

// Takes the subject over from the request unchanged. It serves certificate builders only, as a
// request builder has no certificate.
void X509Builder::SetSubject(const X509Request& request) {
  if (X509_set_subject_name(state_->certificate.get(), X509_REQ_get_subject_name(request.handle_->request.get())) !=
      1)
    throw OpenSslError("cannot set the subject");
}

void X509Builder::SetPublicKey(std::string_view spki_pem) {
  const EvpPkeyPtr key = PublicKeyFromPem(spki_pem);
  // The setter keeps what it needs of the key, so the local pointer can release its own reference
  // at the end.
  const int set = state_->kind == Kind::kRequest ? X509_REQ_set_pubkey(state_->request.get(), key.get())
                                                 : X509_set_pubkey(state_->certificate.get(), key.get());
  if (set != 1) throw OpenSslError("cannot set the public key");
}

// Takes the key from the request without checking the request's signature; SignatureVerifies does
// that. Like the matching SetSubject, it needs a certificate builder.
void X509Builder::SetPublicKey(const X509Request& request) {
  EVP_PKEY* key = X509_REQ_get0_pubkey(request.handle_->request.get());
  if (key == nullptr || X509_set_pubkey(state_->certificate.get(), key) != 1)
    throw OpenSslError("cannot set the public key");
}

void X509Builder::SetSerialNumber(std::span<const std::uint8_t> serial) {
  // The bytes are read as an unsigned big-endian number, so leading zero bytes do not count: 00 8F
  // and 8F give the same serial.
  const BnPtr number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), /*ret=*/nullptr));
  if (!number) throw OpenSslError("cannot make the serial number");
  const Asn1IntegerPtr integer(BN_to_ASN1_INTEGER(number.get(), /*ai=*/nullptr));
  if (!integer || X509_set_serialNumber(state_->certificate.get(), integer.get()) != 1)
    throw OpenSslError("cannot set the serial number");
}

void X509Builder::SetValidity(std::int32_t days) {
  // One reading of the clock for both ends, so the period is exactly `days` days.
  std::time_t now = std::time(nullptr);
  X509* certificate = state_->certificate.get();
  // The getm functions give the certificate's own time fields, which are changed in place; nothing
  // has to be set back. Both ends count from `now`, so 30 days means 30 times 86400 seconds.
  if (X509_time_adj_ex(X509_getm_notBefore(certificate), /*offset_day=*/0, /*offset_sec=*/0, &now) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(certificate), days, /*offset_sec=*/0, &now) == nullptr)
    throw OpenSslError("cannot set the validity");
}

namespace {

// Adds the extension `nid` of OpenSSL's configuration text `value` ("critical,CA:TRUE") to
// `certificate`, in the context `context` (which gives the issuer and subject for key identifiers).
void AddExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value) {
  // Without a configuration, `value` has to hold the whole extension as text. The certificate
  // takes a copy, so `extension` is freed here.
  const X509ExtensionPtr extension(X509V3_EXT_nconf_nid(/*conf=*/nullptr, context, nid, value.c_str()));
  if (!extension || X509_add_ext(certificate, extension.get(), /*loc=*/-1) != 1)
    throw OpenSslError(std::string("cannot add the extension ") + OBJ_nid2sn(nid));
}

// Adds the extensions shared by self-issued and issued certificates. The subject's public key must
// be set before this runs, because the subject key identifier is a hash of it.
void AddProfileExtensions(X509* certificate, X509* issuer, const CertificateExtensions& extensions) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Key identifiers are worked out from these two certificates; for a self-issued one both are the
  // same object.
  X509V3_set_ctx(&context, issuer, certificate, /*req=*/nullptr, /*crl=*/nullptr, /*flags=*/0);
  if (extensions.ca) {
    // Both are critical, so software that does not understand them must reject the certificate.
    // These values are also what IsCa looks for.
    AddExtension(certificate, &context, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(certificate, &context, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate, &context, NID_key_usage, "critical,digitalSignature");
  }
  if (!extensions.extended_key_usages.empty()) {
    std::string value = extensions.extended_key_usage_critical ? "critical" : "";
    // The comma goes in only when something precedes it: serverAuth and clientAuth give
    // "serverAuth,clientAuth", or "critical,serverAuth,clientAuth" when critical.
    for (const std::string& usage : extensions.extended_key_usages) value += (value.empty() ? "" : ",") + usage;
    AddExtension(certificate, &context, NID_ext_key_usage, value);
  }
  // The subject key identifier first: a self-issued certificate's authority key identifier is its own.
  AddExtension(certificate, &context, NID_subject_key_identifier, "hash");
  // The identifier is copied from the issuer's subject key identifier. With "always", an issuer
  // that has none causes an error instead of a certificate without this link.
  AddExtension(certificate, &context, NID_authority_key_identifier, "keyid:always");
}

}  // namespace

// Copies the certificate's own subject into the issuer, so SetSubject and SetPublicKey have to
// come first; a subject changed afterwards would no longer match.
void X509Builder::SetSelfIssued(const CertificateExtensions& extensions) {
  X509* certificate = state_->certificate.get();
  if (X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) != 1)
    throw OpenSslError("cannot set the issuer");
  AddProfileExtensions(certificate, certificate, extensions);
}

void X509Builder::SetIssuer(const X509Certificate& issuer, const CertificateExtensions& extensions) {
  X509* certificate = state_->certificate.get();
  X509* issuing = issuer.handle_->certificate.get();
  // The issuer field must equal the issuing certificate's subject, since chain building matches
  // the two names.
  if (X509_set_issuer_name(certificate, X509_get_subject_name(issuing)) != 1)
    throw OpenSslError("cannot set the issuer");
  AddProfileExtensions(certificate, issuing, extensions);
}

void X509Builder::SetSubjectAltNames(std::span<const GeneralName> names) {
  // No names means no extension; an empty subjectAltName would not be valid.
  if (names.empty()) return;
  GeneralNamesPtr general_names(sk_GENERAL_NAME_new_null());
  if (!general_names) throw OpenSslError("cannot make subjectAltName");
  for (const GeneralName& name : names) {
    int type = GEN_DNS;
    // Used only in the error message; `type` is what decides how the value is parsed.
    const char* prefix = "DNS:";
    switch (name.kind) {
      case GeneralName::Kind::kDns: type = GEN_DNS; prefix = "DNS:"; break;
      case GeneralName::Kind::kIp: type = GEN_IPADD; prefix = "IP:"; break;
      case GeneralName::Kind::kEmail: type = GEN_EMAIL; prefix = "email:"; break;
      case GeneralName::Kind::kUri: type = GEN_URI; prefix = "URI:"; break;
    }
    GeneralNamePtr entry(a2i_GENERAL_NAME(/*out=*/nullptr, /*method=*/nullptr, /*ctx=*/nullptr, type,
                                          name.value.c_str(), /*is_nc=*/0));
    if (!entry) {
      ERR_clear_error();
      throw ArgumentException("names", "'" + std::string(prefix) + name.value + "' does not parse");
    }
    // The stack stores the pointer without copying, so ownership passes only after the push
    // succeeded; until then `entry` frees it on a throw.
    if (sk_GENERAL_NAME_push(general_names.get(), entry.get()) == 0) throw OpenSslError("cannot add a name");
    (void)entry.release();  // owned by the stack now
  }
  if (state_->kind == Kind::kCertificate) {
    // Encodes the names into a new extension and leaves the stack with its owner here. With
    // X509V3_ADD_DEFAULT an existing subjectAltName is an error, so a certificate takes this call
    // once.
    if (X509_add1_ext_i2d(state_->certificate.get(), NID_subject_alt_name, general_names.get(), /*crit=*/0,
                          X509V3_ADD_DEFAULT) != 1)
      throw OpenSslError("cannot add subjectAltName");
    return;
  }
  // A request has no extension list of its own: its extensions travel together in one attribute,
  // so a stack is built even for a single one.
  ExtensionStackPtr requested(sk_X509_EXTENSION_new_null());
  X509ExtensionPtr extension(X509V3_EXT_i2d(NID_subject_alt_name, /*crit=*/0, general_names.get()));
  if (!requested || !extension || sk_X509_EXTENSION_push(requested.get(), extension.get()) == 0)
    throw OpenSslError("cannot make subjectAltName");
  (void)extension.release();  // owned by the stack now
  // Encodes the stack into the request's attributes, so both the stack and its extension are still
  // freed here.
  if (X509_REQ_add_extensions(state_->request.get(), requested.get()) != 1)
    throw OpenSslError("cannot add subjectAltName");
}

// Takes over only the subjectAltName. Whatever else the request asks for, such as CA:TRUE or a key
// usage, is left out, so the requester cannot choose those.
void X509Builder::CopySubjectAltNames(const X509Request& request) {
  const ExtensionStackPtr requested(X509_REQ_get_extensions(request.handle_->request.get()));
  ERR_clear_error();
  // A request without extensions is normal and copies nothing; the error queue has been emptied
  // just before.
  if (!requested) return;
  const int index = X509v3_get_ext_by_NID(requested.get(), NID_subject_alt_name, /*lastpos=*/-1);
  if (index < 0) return;
  // The extension is added as a copy with its criticality unchanged, since the stack that holds it
  // is freed on return.
  if (X509_add_ext(state_->certificate.get(), X509v3_get_ext(requested.get(), index), /*loc=*/-1) != 1)
    throw OpenSslError("cannot copy subjectAltName");
}

// Gives the bytes to be signed outside this class with RSA and SHA-256. Call it after all the
// other setters: a later change to a signed field would make the signature fail the check in Pem.
std::vector<std::uint8_t> X509Builder::ToBeSigned() {
  if (state_->kind == Kind::kRequest) {
    const X509AlgorPtr algorithm(X509_ALGOR_new());
    if (!algorithm) throw OpenSslError("cannot set the signature algorithm");
    SetSha256WithRsa(algorithm.get());
    // The request takes a copy. In a request the algorithm stands outside the signed part, so it
    // does not affect the bytes returned.
    if (X509_REQ_set1_signature_algo(state_->request.get(), algorithm.get()) != 1)
      throw OpenSslError("cannot set the signature algorithm");
    return Der(state_->request.get(), i2d_re_X509_REQ_tbs);
  }
  // OpenSSL 3.0 has setters for a request's signature fields but none for a certificate's: the
  // algorithm is written into the fields X509_get0_tbs_sigalg and X509_get0_signature give, as
  // X509_sign itself fills them. i2d_re_X509_tbs encodes the changed TBSCertificate afresh.
  X509* certificate = state_->certificate.get();
  // This copy of the algorithm is inside the signed part and has to be set before encoding.
  SetSha256WithRsa(const_cast<X509_ALGOR*>(X509_get0_tbs_sigalg(certificate)));
  const ASN1_BIT_STRING* value = nullptr;
  const X509_ALGOR* outer = nullptr;
  X509_get0_signature(&value, &outer, certificate);
  // The copy outside the signed part must name the same algorithm, or verification refuses the
  // certificate.
  SetSha256WithRsa(const_cast<X509_ALGOR*>(outer));
  return Der(certificate, i2d_re_X509_tbs);
}

// Stores a signature made over the bytes of ToBeSigned. It is not verified here; Pem does that.
void X509Builder::SetSignature(std::span<const std::uint8_t> signature) {
  if (signature.size() > static_cast<std::size_t>(INT_MAX)) throw ArgumentException("signature", "too long");
  ASN1_BIT_STRING* target = nullptr;
  Asn1BitStringPtr fresh;
  if (state_->kind == Kind::kRequest) {
    // A request accepts a whole new bit string, whereas the certificate's existing one is filled
    // in place. `fresh` owns the new one until it is handed over, so a throw in between frees it.
    fresh.reset(ASN1_BIT_STRING_new());
    target = fresh.get();
  } else {
    const ASN1_BIT_STRING* value = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(&value, &algorithm, state_->certificate.get());
    target = const_cast<ASN1_BIT_STRING*>(value);  // see ToBeSigned
  }
  // Copies the bytes, so the caller's span is not needed afterwards.
  if (target == nullptr || ASN1_BIT_STRING_set(target, const_cast<std::uint8_t*>(signature.data()),
                                               static_cast<int>(signature.size())) != 1)
    throw OpenSslError("cannot set the signature");
  // The signature is whole bytes: no unused bits, and no trailing zero bits dropped on encoding.
  target->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
  target->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  // The request owns the bit string from here on, hence the release.
  if (fresh) X509_REQ_set0_signature(state_->request.get(), fresh.release());
}

// Returns the finished PEM only if its signature verifies. A request is checked with the key it
// contains, so `signer_spki_pem` matters for certificates only, where it is the issuer's key or,
// if self-issued, the certificate's own.
std::string X509Builder::Pem(std::string_view signer_spki_pem) const {
  if (state_->kind == Kind::kRequest) {
    const X509Request request = X509Request::FromPem(
        WrittenText([&](BIO* bio) { return PEM_write_bio_X509_REQ(bio, state_->request.get()); }), "request");
    // Catches a signature that is missing, made with another key or made over other bytes than
    // ToBeSigned gave.
    if (!request.SignatureVerifies()) throw CryptographicException("the request's signature does not verify");
    return request.Pem();
  }
  // Read back from its encoding, so the check sees what a relying party will see.
  const X509Certificate certificate = X509Certificate::FromPem(
      WrittenText([&](BIO* bio) { return PEM_write_bio_X509(bio, state_->certificate.get()); }), "certificate");
  if (!certificate.SignatureVerifiesWith(signer_spki_pem))
    throw CryptographicException("the certificate's signature does not verify");
  return certificate.Pem();
}

}  // namespace Orvane
