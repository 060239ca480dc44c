// SPDX-License-Identifier: Apache-2.0
// X.509 structures through OpenSSL's X509 and X509_REQ API: building PKCS#10 requests and certificates
// whose to-be-signed bytes are signed elsewhere (by the key path), and reading requests and
// certificates. Nothing here signs or holds anything secret.
//
// Objects of these classes are not shared between threads; distinct objects may be used from any
// number of threads at once. Every OpenSSL failure raises CryptographicException with OpenSSL's
// reasons (the error queue is drained).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane {

// One attribute of a distinguished name: its type (a short or long name such as "CN" or
// "organizationName", or a dotted OID), its UTF-8 value, and whether it joins the relative
// distinguished name of the attribute before it (a multi-valued RDN).
struct NameAttribute {
  std::string type;
  std::string value;
  bool joins_previous = false;
};

// A subjectAltName entry.
struct GeneralName {
  enum class Kind { kDns, kIp, kEmail, kUri };
  Kind kind;
  std::string value;  // a DNS name, an IPv4 or IPv6 address, an e-mail address or a URI
};

// The extensions a certificate carries besides its key identifiers and names.
struct CertificateExtensions {
  bool ca = false;  // basicConstraints CA:TRUE, keyUsage keyCertSign and cRLSign; else a leaf
  // extendedKeyUsage purposes by OpenSSL's short names ("codeSigning"); empty: no extension.
  std::vector<std::string> extended_key_usages;
  bool extended_key_usage_critical = false;
};

// A parsed PKCS#10 certification request.
class X509Request {
 public:
  // The first request of the PEM text `pem` ("-----BEGIN CERTIFICATE REQUEST-----"). Throws
  // ArgumentException naming `param` for text that holds none.
  static X509Request FromPem(std::string_view pem, const std::string& param);

  // True exactly when the request's signature verifies under the public key it carries.
  bool SignatureVerifies() const;

  // True when the subject holds no attribute.
  bool SubjectIsEmpty() const;

  // The request's PEM.
  std::string Pem() const;

  struct Handle;

 private:
  explicit X509Request(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  friend class X509Builder;
  std::shared_ptr<Handle> handle_;
};

// A parsed X.509 certificate.
class X509Certificate {
 public:
  // The first certificate of the PEM text `pem`. Throws ArgumentException naming `param` for text
  // that holds none.
  static X509Certificate FromPem(std::string_view pem, const std::string& param);

  // Every certificate of the PEM text `pem`, in order; empty when it holds none. Throws
  // CryptographicException for a certificate block that does not parse.
  static std::vector<X509Certificate> AllFromPem(std::string_view pem);

  // The certificate of the DER bytes `der`, with nothing after them. Throws ArgumentException
  // naming `param` otherwise.
  static X509Certificate FromDer(std::span<const std::uint8_t> der, const std::string& param);

  // True when the certificate may issue certificates: basicConstraints CA:TRUE and, when it has a
  // keyUsage, keyCertSign in it.
  bool IsCa() const;

  // True exactly when the certificate's public key is the key of the SubjectPublicKeyInfo PEM
  // `spki_pem`.
  bool HasPublicKey(std::string_view spki_pem) const;

  // True exactly when the certificate's signature verifies under the key of `spki_pem`.
  bool SignatureVerifiesWith(std::string_view spki_pem) const;

  // The DER encodings of the whole certificate, its subject, its issuer and its serial number (the
  // INTEGER, tag and length included).
  std::vector<std::uint8_t> Der() const;
  std::vector<std::uint8_t> SubjectDer() const;
  std::vector<std::uint8_t> IssuerDer() const;
  std::vector<std::uint8_t> SerialNumberDer() const;

  // The UTC dates of notBefore and notAfter as "YYYYMMDD".
  std::string NotBeforeDate() const;
  std::string NotAfterDate() const;

  // The certificate's PEM.
  std::string Pem() const;

  // The first three bytes of the SHA-1 of the DER encoding: PKCS#11's CKA_CHECK_VALUE of a
  // certificate object.
  std::vector<std::uint8_t> CheckValue() const;

  struct Handle;

 private:
  explicit X509Certificate(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  friend class X509Builder;
  std::shared_ptr<Handle> handle_;
};

// A request or a certificate being built. Set its fields, take its to-be-signed bytes, sign their
// digest elsewhere, then set the signature and take the PEM. The signature algorithm is always
// sha256WithRSAEncryption.
class X509Builder {
 public:
  enum class Kind { kRequest, kCertificate };
  explicit X509Builder(Kind kind);
  ~X509Builder();
  X509Builder(const X509Builder&) = delete;
  X509Builder& operator=(const X509Builder&) = delete;

  // The subject as the attributes give it. Throws ArgumentException ("subject") for an unknown
  // attribute type, a value that is not UTF-8 or that the type does not allow (such as a countryName
  // that is not two letters), or no attribute at all.
  void SetSubject(std::span<const NameAttribute> attributes);

  // The subject of `request` (certificates only).
  void SetSubject(const X509Request& request);

  // The public key of the SubjectPublicKeyInfo PEM `spki_pem`, or that of `request`.
  void SetPublicKey(std::string_view spki_pem);
  void SetPublicKey(const X509Request& request);

  // Certificates only: the serial number (unsigned, most significant byte first) and the validity
  // from now to now + `days` days.
  void SetSerialNumber(std::span<const std::uint8_t> serial);
  void SetValidity(std::int32_t days);

  // Certificates only, after the subject and the public key: the issuer and the extensions of the
  // profile, with the subject key identifier (the SHA-1 of the key) and the authority key identifier
  // of the issuer: this certificate itself, or `issuer`.
  void SetSelfIssued(const CertificateExtensions& extensions);
  void SetIssuer(const X509Certificate& issuer, const CertificateExtensions& extensions);

  // A subjectAltName of `names` (nothing when empty): an extension of a certificate, or a requested
  // extension of a request. Throws ArgumentException ("names") for an address that does not parse.
  void SetSubjectAltNames(std::span<const GeneralName> names);

  // Certificates only: the subjectAltName extension of `request`, if it asks for one.
  void CopySubjectAltNames(const X509Request& request);

  // The DER to-be-signed bytes (CertificationRequestInfo or TBSCertificate), signature algorithm
  // set. Nothing may be changed afterwards but the signature.
  std::vector<std::uint8_t> ToBeSigned();

  // Sets the RSASSA-PKCS1-v1_5 signature `signature` of the SHA-256 digest of ToBeSigned().
  void SetSignature(std::span<const std::uint8_t> signature);

  // The PEM of the signed structure, after its signature has been checked under `signer_spki_pem`
  // (the request's own key for a request). Throws CryptographicException when it does not verify.
  std::string Pem(std::string_view signer_spki_pem) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace Orvane
