// SPDX-License-Identifier: Apache-2.0
// The TPM 2.0 through tpm2-tss: ESAPI for the commands, the TCTI loader for the connection, the
// marshalling library for the areas kept in files. No command or structure is written by hand here.

#include "platform/tpm.hpp"

#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <openssl/crypto.h>

#include <orvane/errors.hpp>

#include "platform/sha256_managed.hpp"

namespace Orvane {

// Seals small secrets to one TPM and gives them back, if asked only while chosen PCRs keep their
// values. Seal and Unseal both recreate the storage primary key and open a session salted with it,
// so the secret crosses the connection encrypted. Seal turns the PCR values it reads into a policy
// digest; Unseal recomputes that policy, compares it with the object and the present PCRs, and
// only then asks for the secret. Flushed guards hold the TPM handles, and failures leave as
// exceptions through Check or Fail. All of it shares this one context, whose ESAPI part uses the
// TCTI and is finalized before it.
struct Tpm::Context {
  TSS2_TCTI_CONTEXT* tcti = nullptr;
  ESYS_CONTEXT* esys = nullptr;
};

namespace {

// CheckPcrs accepts indices below this; it matches the three selection bytes of eight bits each
// that Selection fills.
constexpr std::uint32_t kPcrCount = 24;

[[noreturn]] void Fail(const std::string& message) {
  throw KeyMaterialError(message, KeyMaterialError::Cause::kTpm);
}

// True for a failure to talk to the TPM at all, as opposed to a TPM that answers with a refusal.
bool IsUnreachable(TSS2_RC rc) {
  // The layer bits tell which part of the stack raised the code; a response of the TPM itself has
  // layer zero.
  const TSS2_RC layer = rc & TSS2_RC_LAYER_MASK;
  const TSS2_RC base = rc & 0xffffU;
  // Whatever the transport reports counts as unreachable, without looking at its base code.
  if (layer == TSS2_TCTI_RC_LAYER) return true;
  // The upper layers pass on transport trouble under their own layer number, so their base code
  // decides. A TPM response is excluded first, because its low bits follow another numbering and
  // could match one of these by chance.
  return layer != TSS2_TPM_RC_LAYER &&
         (base == TSS2_BASE_RC_IO_ERROR || base == TSS2_BASE_RC_NO_CONNECTION || base == TSS2_BASE_RC_TRY_AGAIN);
}

// The TPM's own response code without the handle, parameter or session number it may carry.
TSS2_RC TpmCode(TSS2_RC rc) {
  if ((rc & TSS2_RC_LAYER_MASK) != TSS2_TPM_RC_LAYER) return rc;
  // Format-one codes carry the error number in the low six bits and the handle, parameter or
  // session number above it. TPM2_RC_POLICY_FAIL is 0x09D; blamed on session 1 it arrives as
  // 0x99D, and masking with 0xBF gives 0x9D again. Other codes have no such number and pass
  // unchanged.
  return (rc & TPM2_RC_FMT1) != 0 ? (rc & (TPM2_RC_FMT1 | 0x3fU)) : rc;
}

// Frees what ESAPI allocated for a result, wiping it first when it may hold a secret.
struct EsysFree {
  void operator()(void* p) const noexcept { Esys_Free(p); }
};
template <typename T>
using EsysPtr = std::unique_ptr<T, EsysFree>;

// Flushes an object or session from the TPM when it goes out of scope, on every path.
class Flushed {
 public:
  // Borrows the ESAPI context, which must outlive the guard because the destructor still calls
  // into it.
  explicit Flushed(ESYS_CONTEXT* esys) : esys_(esys) {}
  ~Flushed() {
    // ESYS_TR_NONE means that no call has filled the handle, so there is nothing to flush. The
    // result is dropped because a destructor that may run during another exception cannot report
    // it.
    if (handle_ != ESYS_TR_NONE) (void)Esys_FlushContext(esys_, handle_);
  }
  // A copy would flush the same handle a second time.
  Flushed(const Flushed&) = delete;
  Flushed& operator=(const Flushed&) = delete;

  // Handed to the ESAPI call that creates the object or session. It must be filled once only: a
  // second fill would overwrite the first handle, which would then stay loaded in the TPM.
  ESYS_TR* out() noexcept { return &handle_; }
  ESYS_TR get() const noexcept { return handle_; }

 private:
  ESYS_CONTEXT* esys_;
  ESYS_TR handle_ = ESYS_TR_NONE;
};

// Builds a selection in the sha256 bank with one bit for each PCR: PCR 10 sets bit 2 of byte 1 (10
// / 8 = 1, 10 % 8 = 2), so that byte becomes 0x04.
TPML_PCR_SELECTION Selection(std::span<const std::uint32_t> pcrs) {
  TPML_PCR_SELECTION selection{};
  selection.count = 1;
  selection.pcrSelections[0].hash = TPM2_ALG_SHA256;
  selection.pcrSelections[0].sizeofSelect = 3;
  for (const std::uint32_t pcr : pcrs) {
    selection.pcrSelections[0].pcrSelect[pcr / 8] |= static_cast<BYTE>(1U << (pcr % 8));
  }
  return selection;
}

// The storage primary key's template: the TCG's ECC NIST P-256 SRK template (TPM v2.0 Provisioning
// Guidance): a restricted decryption key with AES-128-CFB for its children, an empty authorization,
// no policy and an empty unique field, so that every TPM makes the same key from its owner seed each
// time.
TPM2B_PUBLIC PrimaryTemplate() {
  // Each field here goes into the key the TPM derives and into its name. Changing one gives a
  // different primary, and Unseal would then report existing files as bound to another TPM.
  TPM2B_PUBLIC in_public{};
  TPMT_PUBLIC& area = in_public.publicArea;
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  // RESTRICTED together with DECRYPT makes this a storage key, one that can be the parent of other
  // objects. NODA keeps it out of the TPM's dictionary attack lockout.
  area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                          TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED |
                          TPMA_OBJECT_DECRYPT;
  area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
  area.parameters.eccDetail.symmetric.keyBits.aes = 128;
  area.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
  area.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
  area.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  area.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  return in_public;
}

}  // namespace

Tpm::Tpm(std::optional<std::string_view> tcti) : context_(new Context) {
  std::string config;
  // An empty argument counts as absent, so it falls through to the environment variable.
  if (tcti && !tcti->empty()) {
    // The copy also supplies the terminating zero that c_str() needs below; a string_view promises
    // none.
    config = std::string(*tcti);
  } else if (const char* named = secure_getenv("ORVANE_TPM_TCTI"); named != nullptr && *named != '\0') {
    config = named;
  }
  // Set before the first call that can fail, because the error messages quote it.
  where_ = config.empty() ? std::string("tpm2-tss's default TCTI") : config;
  // The destructor does not run when a constructor throws, so this releases by hand whatever
  // exists so far, ESAPI before the TCTI, and then throws through Fail.
  const auto fail = [&](const std::string& what, TSS2_RC rc) {
    if (context_->esys != nullptr) Esys_Finalize(&context_->esys);
    if (context_->tcti != nullptr) Tss2_TctiLdr_Finalize(&context_->tcti);
    delete context_;
    Fail("cannot reach the TPM at " + where_ + ": " + what + ": " + Tss2_RC_Decode(rc));
  };
  // A null configuration makes the loader try its own defaults.
  TSS2_RC rc = Tss2_TctiLdr_Initialize(config.empty() ? nullptr : config.c_str(), &context_->tcti);
  if (rc != TSS2_RC_SUCCESS) fail("the TCTI does not start", rc);
  rc = Esys_Initialize(&context_->esys, context_->tcti, /*abiVersion=*/nullptr);
  if (rc != TSS2_RC_SUCCESS) fail("ESAPI does not start", rc);
}

Tpm::~Tpm() {
  // ESAPI goes first, while the connection it was built on still exists.
  Esys_Finalize(&context_->esys);
  Tss2_TctiLdr_Finalize(&context_->tcti);
  delete context_;
}

namespace {

// Throws the error of a failed ESAPI call `what`: unreachable, or the TPM's refusal.
void Check(TSS2_RC rc, const std::string& where, const std::string& what) {
  if (rc == TSS2_RC_SUCCESS) return;
  // Separates a connection problem from a refusal, so that the message tells the user which of the
  // two to look into.
  if (IsUnreachable(rc)) Fail("cannot reach the TPM at " + where + ": " + Tss2_RC_Decode(rc));
  Fail("the TPM at " + where + " refuses to " + what + ": " + Tss2_RC_Decode(rc));
}

// Makes the storage primary key from the owner hierarchy (whose authorization must be empty).
void CreatePrimary(ESYS_CONTEXT* esys, const std::string& where, Flushed& primary) {
  const TPM2B_SENSITIVE_CREATE in_sensitive{};
  // With the same template and the same owner seed the TPM derives the same key again, which is
  // why the primary need not be stored and can be flushed after each use.
  const TPM2B_PUBLIC in_public = PrimaryTemplate();
  const TPM2B_DATA outside_info{};
  const TPML_PCR_SELECTION creation_pcr{};
  TPM2B_PUBLIC* out_public = nullptr;
  TPM2B_CREATION_DATA* creation_data = nullptr;
  TPM2B_DIGEST* creation_hash = nullptr;
  TPMT_TK_CREATION* creation_ticket = nullptr;
  // ESYS_TR_PASSWORD with no authorization value set presents an empty password, so an owner
  // hierarchy with a password refuses here.
  const TSS2_RC rc = Esys_CreatePrimary(esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                        &in_sensitive, &in_public, &outside_info, &creation_pcr, primary.out(),
                                        &out_public, &creation_data, &creation_hash, &creation_ticket);
  // The creation results are not needed. They are freed before Check, which throws on failure and
  // would leave them behind.
  Esys_Free(out_public);
  Esys_Free(creation_data);
  Esys_Free(creation_hash);
  Esys_Free(creation_ticket);
  Check(rc, where, "create the storage primary key in the owner hierarchy");
}

// Returns the key's name, which covers its whole public area and so identifies it. With sha256
// that is 34 bytes: two for the algorithm, 32 for the digest. Seal stores it and Unseal compares
// it.
std::vector<std::uint8_t> NameOf(ESYS_CONTEXT* esys, ESYS_TR handle, const std::string& where) {
  TPM2B_NAME* raw = nullptr;
  Check(Esys_TR_GetName(esys, handle, &raw), where, "name the storage primary key");
  const EsysPtr<TPM2B_NAME> name(raw);
  // The two pointers select the vector's range constructor, which copies the bytes before `name`
  // frees them.
  return {name->name, name->name + name->size};
}

// A session salted with the primary key, so that what it encrypts is hidden from the wire: the sealed
// secret on its way in (`attributes` with DECRYPT) or out (ENCRYPT).
void StartSession(ESYS_CONTEXT* esys, const std::string& where, ESYS_TR primary, TPM2_SE type,
                  TPMA_SESSION attributes, Flushed& session) {
  TPMT_SYM_DEF symmetric{};
  symmetric.algorithm = TPM2_ALG_AES;
  symmetric.keyBits.aes = 128;
  symmetric.mode.aes = TPM2_ALG_CFB;
  // Giving the primary as tpmKey makes ESAPI encrypt a fresh salt to it, and the session keys are
  // derived from that salt. Without it, someone listening to the unbound session could derive them
  // too.
  Check(Esys_StartAuthSession(esys, /*tpmKey=*/primary, /*bind=*/ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                              ESYS_TR_NONE, /*nonceCaller=*/nullptr, type, &symmetric, TPM2_ALG_SHA256,
                              session.out()),
        where, "start a session");
  // CONTINUESESSION keeps the session alive after the command that uses it, so that the Flushed
  // guard still has a session to flush. The mask 0xff sets all attribute bits, not just the ones
  // named.
  Check(Esys_TRSess_SetAttributes(esys, session.get(), attributes | TPMA_SESSION_CONTINUESESSION, 0xff), where,
        "start a session");
}

// Accepts an empty list, {0, 7} and {23}; refuses {24}, {7, 7} and {7, 0}. The order matters
// because PcrDigest joins the values as listed, while the TPM hashes selected PCRs by ascending
// index.
void CheckPcrs(std::span<const std::uint32_t> pcrs) {
  for (std::size_t i = 0; i < pcrs.size(); ++i) {
    if (pcrs[i] >= kPcrCount) {
      throw ArgumentException("pcrs", "PCR " + std::to_string(pcrs[i]) + " does not exist (0 to 23)");
    }
    if (i > 0 && pcrs[i] <= pcrs[i - 1]) throw ArgumentException("pcrs", "must be ascending, without repeats");
  }
}

// Forms the digest that PolicyPCR compares: the values joined in order, then hashed once. Two PCRs
// give 64 bytes of input and a 32-byte result.
TPM2B_DIGEST PcrDigest(std::span<const SealedSecret::Pcr> values) {
  std::vector<std::uint8_t> all;
  for (const auto& pcr : values) all.insert(all.end(), pcr.value.begin(), pcr.value.end());
  const auto digest = SHA256Managed::ComputeHash(all);
  TPM2B_DIGEST out{};
  out.size = static_cast<UINT16>(digest.size());
  std::copy(digest.begin(), digest.end(), out.buffer);
  return out;
}

// The policy digest of PolicyPCR over `values`, computed by the TPM in a trial session.
TPM2B_DIGEST TrialPolicy(ESYS_CONTEXT* esys, const std::string& where, std::span<const SealedSecret::Pcr> values) {
  std::vector<std::uint32_t> indices;
  for (const auto& pcr : values) indices.push_back(pcr.index);
  // The digest comes from the given values and not from the PCRs, so Unseal can recompute the
  // policy of an old file even after a PCR has changed.
  const TPM2B_DIGEST pcr_digest = PcrDigest(values);
  const TPML_PCR_SELECTION selection = Selection(indices);
  Flushed trial(esys);
  const TPMT_SYM_DEF no_symmetric{.algorithm = TPM2_ALG_NULL, .keyBits = {}, .mode = {}};
  // A trial session only computes a digest and cannot authorize anything. Nothing secret passes
  // through it, so it has neither salt nor parameter encryption.
  Check(Esys_StartAuthSession(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                              /*nonceCaller=*/nullptr, TPM2_SE_TRIAL, &no_symmetric, TPM2_ALG_SHA256, trial.out()),
        where, "start a trial session");
  Check(Esys_PolicyPCR(esys, trial.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &pcr_digest, &selection),
        where, "compute the PCR policy");
  TPM2B_DIGEST* raw_digest = nullptr;
  Check(Esys_PolicyGetDigest(esys, trial.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &raw_digest), where,
        "compute the PCR policy");
  const EsysPtr<TPM2B_DIGEST> policy(raw_digest);
  // Seal copies this digest into a 32-byte array and Unseal compares 32 bytes of it, so another
  // size must not get past here.
  if (policy->size != 32) Fail("the TPM at " + where + " gives no sha256 policy digest");
  return *policy;
}

}  // namespace

std::vector<SealedSecret::Pcr> Tpm::ReadPcrs(std::span<const std::uint32_t> pcrs) {
  CheckPcrs(pcrs);
  std::vector<SealedSecret::Pcr> values;
  // One PCR a call: a TPM answers at most eight in one response.
  for (const std::uint32_t pcr : pcrs) {
    const std::uint32_t one[] = {pcr};
    const TPML_PCR_SELECTION selection = Selection(one);
    TPML_PCR_SELECTION* raw_selection = nullptr;
    TPML_DIGEST* raw_values = nullptr;
    const TSS2_RC rc = Esys_PCR_Read(context_->esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &selection,
                                     /*pcrUpdateCounter=*/nullptr, &raw_selection, &raw_values);
    // The results get their owners before Check, so they are freed when it throws.
    const EsysPtr<TPML_PCR_SELECTION> selection_out(raw_selection);
    const EsysPtr<TPML_DIGEST> digests(raw_values);
    Check(rc, where_, "read PCR " + std::to_string(pcr));
    // A TPM without the sha256 bank can answer successfully with no digest, so the count is tested
    // before the first entry is read.
    if (digests->count != 1 || digests->digests[0].size != 32) {
      Fail("the TPM at " + where_ + " has no sha256 value of PCR " + std::to_string(pcr));
    }
    SealedSecret::Pcr value{pcr, {}};
    std::copy_n(digests->digests[0].buffer, 32, value.value.begin());
    // One entry for each index, in the order asked; Unseal relies on this when it compares by
    // position.
    values.push_back(value);
  }
  return values;
}

SealedSecret Tpm::Seal(std::span<const std::uint8_t> secret, std::span<const std::uint32_t> pcrs) {
  // Tested before any TPM command, so a bad list costs no round trip; ReadPcrs repeats the test
  // for its direct callers.
  CheckPcrs(pcrs);
  TPM2B_SENSITIVE_CREATE in_sensitive{};
  // The limit is the size of the buffer that the copy below writes into.
  if (secret.empty() || secret.size() > sizeof(in_sensitive.sensitive.data.buffer)) {
    throw ArgumentException("secret", "must be 1 to 128 bytes");
  }
  ESYS_CONTEXT* const esys = context_->esys;
  SealedSecret sealed;
  Flushed primary(esys);
  CreatePrimary(esys, where_, primary);
  // Stored so that Unseal can tell another TPM, or a changed owner seed, from a damaged file.
  sealed.primary_name = NameOf(esys, primary.get(), where_);

  TPM2B_PUBLIC in_public{};
  TPMT_PUBLIC& area = in_public.publicArea;
  area.type = TPM2_ALG_KEYEDHASH;
  area.nameAlg = TPM2_ALG_SHA256;
  // SENSITIVEDATAORIGIN stays unset because the caller supplies the data; the TPM does not
  // generate it.
  area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_NODA;
  area.parameters.keyedHashDetail.scheme.scheme = TPM2_ALG_NULL;
  if (pcrs.empty()) {
    // Only an object without PCRs may be used with its empty authorization. Setting this beside a
    // policy would let that empty authorization unseal it and bypass the PCRs.
    area.objectAttributes |= TPMA_OBJECT_USERWITHAUTH;
  } else {
    // The policy digest, computed by the TPM in a trial session over the values read now.
    sealed.pcrs = ReadPcrs(pcrs);
    const TPM2B_DIGEST policy = TrialPolicy(esys, where_, sealed.pcrs);
    std::copy_n(policy.buffer, policy.size, sealed.policy_digest.begin());
    // The policy becomes part of the object's public area, so the TPM itself enforces it when the
    // object is used.
    area.authPolicy = policy;
  }

  std::copy(secret.begin(), secret.end(), in_sensitive.sensitive.data.buffer);
  in_sensitive.sensitive.data.size = static_cast<UINT16>(secret.size());
  // Wipes the plaintext copy on every way out from here, the exceptions of StartSession and Check
  // included.
  struct Wipe {
    TPM2B_SENSITIVE_CREATE& s;
    ~Wipe() { OPENSSL_cleanse(&s, sizeof(s)); }
  } wipe{in_sensitive};

  Flushed session(esys);
  // DECRYPT makes the TPM decrypt the first command parameter, which for Create is the one holding
  // the secret. The same session authorizes the use of the primary.
  StartSession(esys, where_, primary.get(), TPM2_SE_HMAC, TPMA_SESSION_DECRYPT, session);
  const TPM2B_DATA outside_info{};
  const TPML_PCR_SELECTION creation_pcr{};
  TPM2B_PRIVATE* raw_private = nullptr;
  TPM2B_PUBLIC* raw_public = nullptr;
  TPM2B_CREATION_DATA* creation_data = nullptr;
  TPM2B_DIGEST* creation_hash = nullptr;
  TPMT_TK_CREATION* creation_ticket = nullptr;
  const TSS2_RC rc = Esys_Create(esys, primary.get(), session.get(), ESYS_TR_NONE, ESYS_TR_NONE, &in_sensitive,
                                 &in_public, &outside_info, &creation_pcr, &raw_private, &raw_public,
                                 &creation_data, &creation_hash, &creation_ticket);
  const EsysPtr<TPM2B_PRIVATE> out_private(raw_private);
  const EsysPtr<TPM2B_PUBLIC> out_public(raw_public);
  Esys_Free(creation_data);
  Esys_Free(creation_hash);
  Esys_Free(creation_ticket);
  Check(rc, where_, "create the sealed object");

  // The structures hold their buffers at full size, so sizeof is enough room for the marshalled
  // form; the vector is cut to the bytes actually written afterwards.
  sealed.public_area.resize(sizeof(TPM2B_PUBLIC));
  sealed.private_area.resize(sizeof(TPM2B_PRIVATE));
  std::size_t offset = 0;
  if (Tss2_MU_TPM2B_PUBLIC_Marshal(out_public.get(), sealed.public_area.data(), sealed.public_area.size(),
                                   &offset) != TSS2_RC_SUCCESS) {
    Fail("cannot marshal the sealed object's public area");
  }
  sealed.public_area.resize(offset);
  // Marshalling writes at the offset and advances it, so it has to start from zero again for the
  // second vector.
  offset = 0;
  if (Tss2_MU_TPM2B_PRIVATE_Marshal(out_private.get(), sealed.private_area.data(), sealed.private_area.size(),
                                    &offset) != TSS2_RC_SUCCESS) {
    Fail("cannot marshal the sealed object's private area");
  }
  sealed.private_area.resize(offset);
  return sealed;
}

SecretBytes Tpm::Unseal(const SealedSecret& sealed) {
  ESYS_CONTEXT* const esys = context_->esys;
  const std::string damaged = "damaged: the file fails authentication: ";
  TPM2B_PUBLIC in_public{};
  TPM2B_PRIVATE in_private{};
  std::size_t offset = 0;
  // The offset must end exactly at the end of the stored bytes, so an area with trailing data is
  // refused as well as one that does not parse.
  if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(sealed.public_area.data(), sealed.public_area.size(), &offset,
                                     &in_public) != TSS2_RC_SUCCESS ||
      offset != sealed.public_area.size()) {
    Fail(damaged + "its sealed object's public area does not unmarshal");
  }
  offset = 0;
  if (Tss2_MU_TPM2B_PRIVATE_Unmarshal(sealed.private_area.data(), sealed.private_area.size(), &offset,
                                      &in_private) != TSS2_RC_SUCCESS ||
      offset != sealed.private_area.size()) {
    Fail(damaged + "its sealed object's private area does not unmarshal");
  }

  Flushed primary(esys);
  CreatePrimary(esys, where_, primary);
  // Compared before loading, because a foreign TPM would also refuse the object and that would
  // look like damage.
  if (NameOf(esys, primary.get(), where_) != sealed.primary_name) {
    Fail("the file is bound to another TPM: the storage primary key of the TPM at " + where_ +
         " is not the one it was sealed under");
  }
  Flushed object(esys);
  const TSS2_RC load =
      Esys_Load(esys, primary.get(), ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &in_private, &in_public,
                object.out());
  // A refusal by the TPM itself means that the areas fail its integrity check or do not belong to
  // this parent, which is reported as damage. Errors of other layers go on to Check.
  if (load != TSS2_RC_SUCCESS && !IsUnreachable(load) && (load & TSS2_RC_LAYER_MASK) == TSS2_TPM_RC_LAYER) {
    Fail(damaged + "the TPM does not load its sealed object (" + Tss2_RC_Decode(load) + ")");
  }
  Check(load, where_, "load the sealed object");

  Flushed session(esys);
  if (sealed.pcrs.empty()) {
    // Without a policy the session proves the object's empty authorization; ENCRYPT has the TPM
    // encrypt the first response parameter, here the secret.
    StartSession(esys, where_, primary.get(), TPM2_SE_HMAC, TPMA_SESSION_ENCRYPT, session);
  } else {
    std::vector<std::uint32_t> indices;
    for (const auto& pcr : sealed.pcrs) indices.push_back(pcr.index);
    // The values and the digest the file names must be the policy of the object, or the file is damaged.
    const TPM2B_DIGEST policy = TrialPolicy(esys, where_, sealed.pcrs);
    const TPM2B_DIGEST& object_policy = in_public.publicArea.authPolicy;
    // Both comparisons are needed: the first ties the listed PCR values to the object, the second
    // ties the stored digest to them. TrialPolicy ensures 32 bytes, so the second one stays inside
    // the policy.
    if (object_policy.size != policy.size || !std::equal(policy.buffer, policy.buffer + policy.size, object_policy.buffer) ||
        !std::equal(sealed.policy_digest.begin(), sealed.policy_digest.end(), policy.buffer)) {
      Fail(damaged + "its PCR values and policy digest are not the sealed object's policy");
    }
    // Compared here, before the TPM's own check, because the TPM would only say that the policy
    // fails and not which PCR changed.
    const auto now = ReadPcrs(indices);
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (now[i].value != sealed.pcrs[i].value) {
        Fail("PCR " + std::to_string(now[i].index) + " no longer has the value the file was sealed under");
      }
    }
    StartSession(esys, where_, primary.get(), TPM2_SE_POLICY, TPMA_SESSION_ENCRYPT, session);
    const TPM2B_DIGEST current{};  // empty: the TPM takes the PCRs' present values
    const TPML_PCR_SELECTION selection = Selection(indices);
    // Extends the session's policy digest with the present PCR values; the TPM compares the result
    // with the object's policy at the unseal below.
    Check(Esys_PolicyPCR(esys, session.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &current, &selection),
          where_, "run the PCR policy");
  }
  TPM2B_SENSITIVE_DATA* raw_data = nullptr;
  const TSS2_RC rc = Esys_Unseal(esys, object.get(), session.get(), ESYS_TR_NONE, ESYS_TR_NONE, &raw_data);
  const auto wipe_and_free = [](TPM2B_SENSITIVE_DATA* data) {
    // The size covers the whole structure, so the secret is gone from the heap before the memory
    // is given back.
    if (data != nullptr) OPENSSL_cleanse(data, sizeof(*data));
    Esys_Free(data);
  };
  // Takes ownership before the result is examined, so the wipe happens on the throwing paths too.
  const std::unique_ptr<TPM2B_SENSITIVE_DATA, decltype(wipe_and_free)> data(raw_data, wipe_and_free);
  // TpmCode removes the session number, without which the comparison would not match.
  if (rc != TSS2_RC_SUCCESS && TpmCode(rc) == TPM2_RC_POLICY_FAIL) {
    Fail(damaged + "the TPM's policy check fails although the PCRs hold the values the file names");
  }
  Check(rc, where_, "unseal the sealed object");
  // The copy is complete before `data` goes out of scope and wipes the original.
  return SecretBytes(data->buffer, data->buffer + data->size);
}

}  // namespace Orvane
