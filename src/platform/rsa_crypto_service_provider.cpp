// SPDX-License-Identifier: Apache-2.0
#include "platform/rsa_crypto_service_provider.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <string>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "platform/cryptographic_exception.hpp"
#include "platform/fetched.hpp"
#include "platform/hash_algorithm.hpp"
#include "platform/libcrypto.hpp"

namespace Orvane {

namespace {

// OpenSSL's names of the eight components, in the order of RSAParameters.
constexpr std::array<const char*, 8> kComponentNames = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
    OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
    OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
};

constexpr std::size_t kMinExponentBytes = 3;  // 65537

std::array<SecretBytes*, 8> Components(RSAParameters& p) {
  return {&p.Modulus, &p.Exponent, &p.D, &p.P, &p.Q, &p.DP, &p.DQ, &p.InverseQ};
}

std::array<const SecretBytes*, 8> Components(const RSAParameters& p) {
  return {&p.Modulus, &p.Exponent, &p.D, &p.P, &p.Q, &p.DP, &p.DQ, &p.InverseQ};
}

// A BIGNUM on OpenSSL's secure heap: OpenSSL wipes the blocks of such numbers, and of the parameter
// blocks built from them, when it frees them.
BnPtr SecureBn(const SecretBytes& bytes) {
  BnPtr bn(BN_secure_new());
  if (!bn || BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), bn.get()) == nullptr) {
    throw OpenSslError("RSA key import: out of memory");
  }
  return bn;
}

// The algorithm of the identifier `oid`. Throws CryptographicException for one the table does not hold.
HashAlgorithm AlgorithmOfOid(std::string_view oid) {
  const std::optional<HashAlgorithm> algorithm = HashAlgorithmOfOid(oid);
  if (!algorithm)
    throw CryptographicException("unsupported hash algorithm identifier '" + std::string(oid) + "'");
  return *algorithm;
}

// The digest of `algorithm` checked for its length, and the settings of a PKCS#1 v1.5 operation with it.
struct Pkcs1Operation {
  Pkcs1Operation(std::span<const std::uint8_t> hash, HashAlgorithm algorithm) : md(OpenSslDigest(algorithm)) {
    const HashAlgorithmInfo& info = InfoOf(algorithm);
    if (hash.size() != info.digest_length) {
      throw CryptographicException("a " + std::string(info.name) + " digest is " +
                                   std::to_string(info.digest_length) + " bytes, not " +
                                   std::to_string(hash.size()));
    }
  }

  // Sets the padding and the digest on an initialized operation. These calls, unlike parameters
  // given to the init call, also reach an engine's RSA method, which a host may have made the
  // default (`openssl -engine` does): given only as parameters, such a method ignores them and signs
  // the bare digest, without its DigestInfo.
  bool Apply(EVP_PKEY_CTX* ctx) const {
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
           EVP_PKEY_CTX_set_signature_md(ctx, md) > 0;
  }

  const EVP_MD* md;
};

// A context for making RSA keys, made once (and again on the next call when making it failed): duplicating it
// for each import reuses its fetched key management instead of looking the algorithm up again. It never holds
// a key, so it holds no secret, and it is only read after it is made, which makes it safe to share between
// threads.
//
// The algorithm is named by its object identifier, which only the providers know by that name: the
// name "RSA" would make OpenSSL hand the context to an engine that a host has made the default for
// RSA (as `openssl -engine pkcs11` does when it loads our PKCS#11 module), and such a context
// cannot import key components.
const EVP_PKEY_CTX* RsaKeyContext() {
  RequireLibcrypto();
  static Fetched<EVP_PKEY_CTX, EVP_PKEY_CTX_free> fetched;
  const EVP_PKEY_CTX* const context = fetched.Get([] {
    return EVP_PKEY_CTX_new_from_name(/*libctx=*/nullptr, "1.2.840.113549.1.1.1", /*propquery=*/nullptr);
  });
  if (context == nullptr) throw OpenSslError("RSA key management is not available");
  return context;
}

// Refuses components that cannot form a key of `bits` bits. These are the few multiplications that
// catch a damaged record; without them OpenSSL would silently fall back to a slow path or sign wrongly.
// With `check_d`, D must also agree with DP and DQ (D mod P−1 and D mod Q−1), which with the checks
// on DP and DQ makes E·D 1 modulo lcm(P−1, Q−1). `refused` starts each message. Every temporary is a
// secure BIGNUM, wiped when released (OpenSSL's EVP_PKEY_check frees its copies of DQ and InverseQ
// unwiped).
void CheckConsistent(int bits, const RSAParameters& parameters, bool check_d = false,
                     const std::string& refused = "RSA key import refused: ") {
  const BnPtr n = SecureBn(parameters.Modulus);
  const BnPtr e = SecureBn(parameters.Exponent);
  const BnPtr p = SecureBn(parameters.P);
  const BnPtr q = SecureBn(parameters.Q);
  const BnPtr dp = SecureBn(parameters.DP);
  const BnPtr dq = SecureBn(parameters.DQ);
  const BnPtr iq = SecureBn(parameters.InverseQ);
  auto refuse = [&refused](const std::string& why) {
    ERR_clear_error();
    return CryptographicException(refused + why);
  };
  if (BN_num_bits(n.get()) != bits) {
    throw refuse("the modulus has " + std::to_string(BN_num_bits(n.get())) + " bits, not " +
                 std::to_string(bits));
  }
  if (!BN_is_odd(e.get()) || BN_is_one(e.get())) {
    throw refuse("the public exponent is not an odd number of at least 3");
  }
  const BnCtxPtr ctx(BN_CTX_secure_new());
  if (!ctx) throw OpenSslError("RSA key import: out of memory");
  BN_CTX_start(ctx.get());
  BIGNUM* t = BN_CTX_get(ctx.get());
  BIGNUM* p_minus_1 = BN_CTX_get(ctx.get());
  BIGNUM* q_minus_1 = BN_CTX_get(ctx.get());
  const bool computed = q_minus_1 != nullptr && BN_mul(t, p.get(), q.get(), ctx.get()) == 1;
  const bool product_ok = computed && BN_cmp(t, n.get()) == 0;
  // A P or Q of 1 makes its modulus P−1 or Q−1 zero; BN_mod_mul then fails, which refuses the key too.
  const bool dp_ok = product_ok && BN_sub(p_minus_1, p.get(), BN_value_one()) == 1 &&
                     BN_mod_mul(t, e.get(), dp.get(), p_minus_1, ctx.get()) == 1 && BN_is_one(t);
  const bool dq_ok = dp_ok && BN_sub(q_minus_1, q.get(), BN_value_one()) == 1 &&
                     BN_mod_mul(t, e.get(), dq.get(), q_minus_1, ctx.get()) == 1 && BN_is_one(t);
  const bool iq_ok = dq_ok && BN_mod_mul(t, iq.get(), q.get(), p.get(), ctx.get()) == 1 && BN_is_one(t);
  bool d_ok = iq_ok;
  if (check_d && iq_ok) {
    const BnPtr d = SecureBn(parameters.D);
    d_ok = BN_mod(t, d.get(), p_minus_1, ctx.get()) == 1 && BN_cmp(t, dp.get()) == 0 &&
           BN_mod(t, d.get(), q_minus_1, ctx.get()) == 1 && BN_cmp(t, dq.get()) == 0;
  }
  BN_CTX_end(ctx.get());
  if (!computed) throw OpenSslError("RSA key import: out of memory");
  if (!product_ok) throw refuse("P·Q is not the modulus");
  if (!dp_ok) throw refuse("E·DP is not 1 modulo P−1");
  if (!dq_ok) throw refuse("E·DQ is not 1 modulo Q−1");
  if (!iq_ok) throw refuse("InverseQ·Q is not 1 modulo P");
  if (!d_ok) throw refuse("D does not agree with DP and DQ");
}

}  // namespace

RSACryptoServiceProvider::RSACryptoServiceProvider(int key_size_bits) : key_size_bits_(key_size_bits) {}

RSAParameters RSACryptoServiceProvider::ExportParameters(bool include_private_parameters) const {
  const auto modulus_bytes = static_cast<std::size_t>(key_size_bits_ + 7) / 8;
  const std::size_t prime_bytes = (modulus_bytes + 1) / 2;
  const std::array<std::size_t, 8> shape = {modulus_bytes, kMinExponentBytes, modulus_bytes, prime_bytes,
                                            prime_bytes,   prime_bytes,       prime_bytes,   prime_bytes};
  RSAParameters parameters;
  const auto targets = Components(parameters);
  const std::size_t count = include_private_parameters ? targets.size() : 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (!key_) {
      targets[i]->assign(shape[i], 0);
      continue;
    }
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), kComponentNames[i], &raw) != 1) {
      throw OpenSslError(std::string("RSA key export: the key has no ") + kComponentNames[i]);
    }
    const BnPtr value(raw);
    const auto needed = static_cast<std::size_t>(BN_num_bytes(value.get()));
    const std::size_t length = targets[i] == &parameters.Exponent ? std::max(shape[i], needed) : shape[i];
    targets[i]->assign(length, 0);
    if (BN_bn2binpad(value.get(), targets[i]->data(), static_cast<int>(length)) < 0) {
      throw CryptographicException(std::string("RSA key export: ") + kComponentNames[i] +
                                   " does not fit the key shape");
    }
  }
  return parameters;
}

void RSACryptoServiceProvider::ImportParameters(const RSAParameters& parameters,
                                                bool include_private_parameters) {
  CheckConsistent(key_size_bits_, parameters);
  // Modulus and Exponent come first; a public key is those two alone.
  const auto all = Components(parameters);
  const std::span<const SecretBytes* const> sources =
      std::span(all).first(include_private_parameters ? all.size() : 2);
  const int selection = include_private_parameters ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;

  // OpenSSL reads integer parameters in the machine's byte order: the components are laid out so,
  // side by side in one wiped buffer, and the parameters point into it. This is one plain copy of
  // each component, where a parameter builder would convert every BIGNUM back to bytes again.
  std::size_t total = 0;
  for (const SecretBytes* source : sources) total += source->size();
  SecretBytes native(total);
  std::array<OSSL_PARAM, 9> params{};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto at = native.begin() + static_cast<std::ptrdiff_t>(offset);
    if constexpr (std::endian::native == std::endian::little) {
      std::reverse_copy(sources[i]->begin(), sources[i]->end(), at);
    } else {
      std::copy(sources[i]->begin(), sources[i]->end(), at);
    }
    params[i] = OSSL_PARAM_construct_BN(kComponentNames[i], native.data() + offset, sources[i]->size());
    offset += sources[i]->size();
  }
  params[sources.size()] = OSSL_PARAM_construct_end();
  if (import_observer != nullptr) {
    std::array<std::string_view, 8> names{};
    for (std::size_t i = 0; i < sources.size(); ++i) names[i] = params[i].key;
    import_observer(std::span(names).first(sources.size()), selection);
  }
  const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_dup(RsaKeyContext()));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params.data()) != 1) {
    throw OpenSslError("RSA key import failed");
  }
  key_.reset(key);
}

void RSACryptoServiceProvider::ImportPrivateKey(std::span<const std::uint8_t> encoded) {
  EVP_PKEY* key = nullptr;
  const OsslDecoderCtxPtr decoder(OSSL_DECODER_CTX_new_for_pkey(&key, /*input_type=*/nullptr,
                                                                /*input_struct=*/nullptr, "RSA",
                                                                EVP_PKEY_KEYPAIR, /*libctx=*/nullptr,
                                                                /*propquery=*/nullptr));
  if (!decoder) throw OpenSslError("RSA private key decoder is not available");
  // Encrypted keys are refused: the callback is asked for a passphrase and gives none.
  bool asked_for_passphrase = false;
  OSSL_DECODER_CTX_set_passphrase_cb(
      decoder.get(),
      [](char* /*pass*/, size_t /*pass_size*/, size_t* /*pass_len*/, const OSSL_PARAM* /*params*/,
         void* asked) {
        *static_cast<bool*>(asked) = true;
        return 0;
      },
      &asked_for_passphrase);
  const unsigned char* data = encoded.data();
  std::size_t length = encoded.size();
  const bool decoded = OSSL_DECODER_from_data(decoder.get(), &data, &length) == 1 && key != nullptr;
  EvpPkeyPtr owned(key);
  BIGNUM* d = nullptr;
  if (!decoded || EVP_PKEY_get_bn_param(owned.get(), OSSL_PKEY_PARAM_RSA_D, &d) != 1) {
    ERR_clear_error();
    throw CryptographicException(asked_for_passphrase
                                     ? "encrypted private keys are not supported; decrypt the key first"
                                     : "not an RSA private key in PEM or DER (PKCS#8 or PKCS#1)");
  }
  BN_clear_free(d);
  // A key that a load would refuse (e = 1, an even e, a wrong D or CRT component) is refused now.
  RSACryptoServiceProvider candidate(EVP_PKEY_get_bits(owned.get()));
  candidate.key_ = std::move(owned);
  CheckConsistent(candidate.key_size_bits_, candidate.ExportParameters(true), /*check_d=*/true,
                  "the private key fails the key check: ");
  key_size_bits_ = candidate.key_size_bits_;
  key_ = std::move(candidate.key_);
}

void RSACryptoServiceProvider::ImportPublicKey(std::span<const std::uint8_t> encoded, const char* format) {
  EVP_PKEY* key = nullptr;
  const OsslDecoderCtxPtr decoder(OSSL_DECODER_CTX_new_for_pkey(&key, format, "SubjectPublicKeyInfo", "RSA",
                                                                EVP_PKEY_PUBLIC_KEY, /*libctx=*/nullptr,
                                                                /*propquery=*/nullptr));
  if (!decoder) throw OpenSslError("RSA public key decoder is not available");
  const unsigned char* data = encoded.data();
  std::size_t left = encoded.size();
  const bool decoded = OSSL_DECODER_from_data(decoder.get(), &data, &left) == 1 && key != nullptr;
  EvpPkeyPtr owned(key);
  ERR_clear_error();
  if (!decoded || !EVP_PKEY_is_a(owned.get(), "RSA"))
    throw CryptographicException(std::string("not an RSA public key in ") + format +
                                 " (SubjectPublicKeyInfo)");
  if (std::string_view(format) == "DER" && left != 0)
    throw CryptographicException(std::to_string(left) + " bytes after the DER public key");
  key_size_bits_ = EVP_PKEY_get_bits(owned.get());
  key_ = std::move(owned);
}

void RSACryptoServiceProvider::ImportPublicComponents(std::span<const std::uint8_t> modulus,
                                                      std::span<const std::uint8_t> exponent) {
  const auto significant = [](std::span<const std::uint8_t> value) {
    while (!value.empty() && value.front() == 0) value = value.subspan(1);
    return value;
  };
  modulus = significant(modulus);
  exponent = significant(exponent);
  if (modulus.empty() || (modulus.back() & 1) == 0)
    throw CryptographicException("RSA public key refused: the modulus is not odd");
  if ((exponent.size() == 1 && exponent[0] < 3) || exponent.empty() || (exponent.back() & 1) == 0)
    throw CryptographicException(
        "RSA public key refused: the public exponent is not an odd number of at least 3");
  // Public numbers: OpenSSL's parameter builder converts them; nothing here needs wiping.
  const BnPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  const BnPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
  const OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!n || !e || !builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
    throw OpenSslError("RSA public key import: out of memory");
  const OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_dup(RsaKeyContext()));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    throw OpenSslError("RSA public key import failed");
  key_.reset(key);
  key_size_bits_ = EVP_PKEY_get_bits(key_.get());
}

void RSACryptoServiceProvider::GenerateKey() {
  EvpPkeyPtr key(EVP_PKEY_Q_keygen(/*libctx=*/nullptr, /*propq=*/nullptr, "RSA",
                                   static_cast<std::size_t>(key_size_bits_)));
  if (!key) throw OpenSslError("RSA key generation failed");
  key_ = std::move(key);
}

SecretBytes RSACryptoServiceProvider::Encode(int selection, const char* output_structure) const {
  if (!key_) throw CryptographicException("the RSA key object holds no key");
  const OsslEncoderCtxPtr encoder(OSSL_ENCODER_CTX_new_for_pkey(key_.get(), selection, "PEM",
                                                                output_structure,
                                                                /*propquery=*/nullptr));
  unsigned char* data = nullptr;
  std::size_t length = 0;
  if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0 ||
      OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1) {
    throw OpenSslError(std::string("RSA key export as ") + output_structure + " PEM failed");
  }
  SecretBytes encoded(data, data + length);
  OPENSSL_clear_free(data, length);
  return encoded;
}

SecretBytes RSACryptoServiceProvider::ExportPkcs8PrivateKeyPem() const {
  return Encode(EVP_PKEY_KEYPAIR, "PrivateKeyInfo");
}

std::string RSACryptoServiceProvider::ExportSubjectPublicKeyInfoPem() const {
  const SecretBytes encoded = Encode(EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo");
  return {encoded.begin(), encoded.end()};
}

EvpPkeyCtxPtr RSACryptoServiceProvider::NewOperation() const {
  if (!key_) throw CryptographicException("the RSA key object holds no key");
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(/*libctx=*/nullptr, key_.get(), /*propquery=*/nullptr));
  if (!ctx) throw OpenSslError("RSA operation setup failed");
  return ctx;
}

std::vector<std::uint8_t> RSACryptoServiceProvider::SignHash(std::span<const std::uint8_t> hash,
                                                             std::string_view oid) const {
  return SignHash(hash, AlgorithmOfOid(oid));
}

bool RSACryptoServiceProvider::VerifyHash(std::span<const std::uint8_t> hash, std::string_view oid,
                                          std::span<const std::uint8_t> signature) const {
  return VerifyHash(hash, AlgorithmOfOid(oid), signature);
}

std::vector<std::uint8_t> RSACryptoServiceProvider::SignHash(std::span<const std::uint8_t> hash,
                                                             HashAlgorithm algorithm) const {
  const Pkcs1Operation operation(hash, algorithm);
  const EvpPkeyCtxPtr ctx = NewOperation();
  std::vector<std::uint8_t> signature(static_cast<std::size_t>(EVP_PKEY_get_size(key_.get())));
  std::size_t length = signature.size();
  if (EVP_PKEY_sign_init(ctx.get()) != 1 || !operation.Apply(ctx.get()) ||
      EVP_PKEY_sign(ctx.get(), signature.data(), &length, hash.data(), hash.size()) != 1) {
    throw OpenSslError("RSA signing failed");
  }
  signature.resize(length);
  return signature;
}

bool RSACryptoServiceProvider::VerifyHash(std::span<const std::uint8_t> hash, HashAlgorithm algorithm,
                                          std::span<const std::uint8_t> signature) const {
  const Pkcs1Operation operation(hash, algorithm);
  const EvpPkeyCtxPtr ctx = NewOperation();
  if (signature.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key_.get()))) return false;
  if (EVP_PKEY_verify_init(ctx.get()) != 1 || !operation.Apply(ctx.get()))
    throw OpenSslError("RSA verification setup failed");
  const int verified =
      EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash.data(), hash.size());
  // Any answer but 1 means the signature is not valid; the reasons OpenSSL queued are of no use.
  ERR_clear_error();
  return verified == 1;
}

}  // namespace Orvane
