// SPDX-License-Identifier: Apache-2.0
// The C interface: a thin layer over the public C++ API that turns absent pointers into absent
// arguments, results into caller buffers, and every exception into a status code and a message.

#include <orvane/orvane.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvane/orvane.hpp>

#include "signing/key_material_setting.hpp"

namespace {

using Orvane::ArgumentException;
using Orvane::CryptographicException;
using Orvane::KeyMaterialError;

// One string per thread, so a failure on one thread does not overwrite the message another thread
// is about to read. A host must ask for the message on the thread that made the failing call.
thread_local std::string last_error;

// Storing the message may itself run out of memory. The message is then left empty, so that an
// older text cannot be taken for this failure, and the status is still returned.
orvane_status Fail(orvane_status status, std::string_view message) noexcept {
  try {
    last_error.assign(message);
  } catch (...) {
    last_error.clear();
  }
  return status;
}

// The status a key material error stands for.
orvane_status KeyMaterialStatus(const KeyMaterialError& error) noexcept {
  switch (error.GetCause()) {
    case KeyMaterialError::Cause::kFile:
      return ORVANE_IO_ERROR;
    // A host gets one status for both causes: material that needs a passphrase but was loaded
    // without one also reports ORVANE_WRONG_PASSPHRASE.
    case KeyMaterialError::Cause::kWrongPassphrase:
    case KeyMaterialError::Cause::kNeedsPassphrase:
      return ORVANE_WRONG_PASSPHRASE;
    // Leaves the switch for the return below it, which also serves a cause value that matches no
    // case.
    case KeyMaterialError::Cause::kContents:
      break;
  }
  return ORVANE_FORMAT_ERROR;
}

// Runs `body` with the last error cleared and turns whatever it throws into a status and message.
// `argument_status` is the status an ArgumentException stands for in this call: a fault in the
// caller's arguments, or one in the installed key material.
template <typename Body>
orvane_status Guarded(orvane_status argument_status, Body&& body) noexcept {
  // Clearing first means a call that succeeds leaves an empty message. A body can also fail
  // without throwing, by returning what `Fail` gives it; that status passes through unchanged.
  last_error.clear();
  // Handlers are tried from top to bottom, so the specific types must stand before std::exception,
  // which would otherwise take std::bad_alloc as well. The last handler catches whatever is left,
  // because an exception leaving this noexcept function would end the process.
  try {
    return body();
  } catch (const ArgumentException& error) {
    // Calls that use installed material pass ORVANE_FORMAT_ERROR here and report faults in their
    // own arguments before this handler is reached. Calls that install material or make handles
    // pass ORVANE_INVALID_ARGUMENT.
    return Fail(argument_status, error.what());
  } catch (const CryptographicException& error) {
    return Fail(ORVANE_CRYPTO_ERROR, error.what());
  } catch (const KeyMaterialError& error) {
    return Fail(KeyMaterialStatus(error), error.what());
  } catch (const std::bad_alloc&) {
    return Fail(ORVANE_INTERNAL_ERROR, "out of memory");
  } catch (const std::exception& error) {
    return Fail(ORVANE_INTERNAL_ERROR, error.what());
  } catch (...) {
    return Fail(ORVANE_INTERNAL_ERROR, "unknown error");
  }
}

// The bytes at `data`: absent for NULL, which must come with length 0. Throws ArgumentException
// naming `name` for a NULL pointer with a nonzero length.
std::optional<std::span<const std::uint8_t>> Input(const std::uint8_t* data, std::size_t length,
                                                   const char* name) {
  // NULL with length 0 gives nullopt, while NULL with length 5 throws with the text "NULL with
  // length 5", because a host that gives a length evidently meant to pass data.
  if (data == nullptr) {
    if (length != 0) throw ArgumentException(name, "NULL with length " + std::to_string(length));
    return std::nullopt;
  }
  // A non-NULL pointer with length 0 gives a present but empty span, which keeps an empty message
  // distinct from an absent one.
  return std::span<const std::uint8_t>(data, length);
}

// Present bytes at `data`; throws ArgumentException naming `name` when they are absent.
std::span<const std::uint8_t> RequiredInput(const std::uint8_t* data, std::size_t length, const char* name) {
  const auto input = Input(data, length, name);
  // Tests presence and not size, so an empty span gets through; callers that need at least one
  // byte must check that themselves.
  if (!input) throw ArgumentException(name, "must not be absent");
  return *input;
}

// The passphrase at `passphrase`, viewed in place (never copied). Throws ArgumentException for an
// absent or empty one.
std::string_view Passphrase(const char* passphrase, std::size_t length) {
  if (passphrase == nullptr) throw ArgumentException("passphrase", "must not be absent");
  if (length == 0) throw ArgumentException("passphrase", "must not be empty");
  // The length decides where the passphrase ends, so no terminating NUL is needed and a NUL inside
  // it counts as a character. The host's buffer must outlive the use of the view.
  return {passphrase, length};
}

// "name[i]", the name of one element of an array argument.
std::string ItemName(const char* name, std::size_t index) {
  // For "data" and index 2 this gives "data[2]", which tells the host which element of a batch was
  // refused.
  return std::string(name) + "[" + std::to_string(index) + "]";
}

// A present 32-byte SHA-256 digest; throws ArgumentException naming "digest" otherwise.
std::span<const std::uint8_t> RequiredDigest(const std::uint8_t* digest, std::size_t length) {
  constexpr std::size_t kDigestSize = 32;
  // Presence is checked before size, so a NULL digest is reported as absent, while a 20-byte one
  // gets the message "20 bytes; a SHA-256 digest is 32".
  const auto input = RequiredInput(digest, length, "digest");
  if (input.size() != kDigestSize)
    throw ArgumentException("digest", std::to_string(length) + " bytes; a SHA-256 digest is 32");
  return input;
}

// The reason `key_no` cannot be used with `material`, or nothing when it names a key there. A call
// checks this on the snapshot it then signs or verifies with, so the answer holds for the whole call.
std::optional<std::string> NoKeyReason(const Orvane::KeyMaterialSnapshot& snapshot, std::int32_t key_no) {
  // The key number is judged before the material, so key_no 3 gets this message even when nothing
  // is installed.
  if (key_no != 1 && key_no != 2)
    return "key_no: " + std::to_string(key_no) + " names no key; the keys are 1 and 2";
  const auto& material = snapshot.Material();
  // Must come before the next test, which dereferences the pointer. Callers that later dereference
  // `snapshot.Material()` also rely on this refusal.
  if (!material) return std::string("no key material is installed");
  if (!material->wrapped_words) return std::string("the installed key material has no wrapped words");
  // The sense is inverted: an empty result means the key can be used, and a text means the call
  // must stop with ORVANE_NO_KEY.
  return std::nullopt;
}

// What orvane_sign and orvane_sign_digest share: `read_input` gives the input (throwing
// ArgumentException for a bad one), the signature buffer is checked, the key is checked on the call's
// key material snapshot, and what `sign` makes of the input is written to `signature`.
template <typename ReadInput, typename SignInput>
orvane_status SignOne(ReadInput read_input, SignInput sign, std::int32_t key_no, std::uint8_t* signature,
                      std::size_t signature_size) {
  std::span<const std::uint8_t> input;
  // Only the host's own arguments are read inside this try. An ArgumentException thrown later by
  // `sign` passes to `Guarded`, which gives it the status for faulty key material instead.
  try {
    input = read_input();
    if (signature == nullptr) throw ArgumentException("signature", "must not be absent");
  } catch (const ArgumentException& error) {
    return Fail(ORVANE_INVALID_ARGUMENT, error.what());
  }
  // Checked before the signing, so a short buffer costs no private key operation. A larger buffer
  // is accepted, and the bytes past the signature are left as they were.
  if (signature_size < ORVANE_SIGNATURE_SIZE) {
    return Fail(ORVANE_BUFFER_TOO_SMALL, "signature: the buffer has " + std::to_string(signature_size) +
                                             " bytes; a signature needs " +
                                             std::to_string(ORVANE_SIGNATURE_SIZE));
  }
  // A named local, so the snapshot lives until the function returns and covers both the key check
  // and the `sign` call. A temporary would be gone before the signing began.
  const Orvane::KeyMaterialSnapshot snapshot;
  if (const auto reason = NoKeyReason(snapshot, key_no)) return Fail(ORVANE_NO_KEY, *reason);

  const auto result = sign(input);
  // An empty result is a signing failure reported without an exception. The host's buffer has not
  // been written at this point.
  if (!result) return Fail(ORVANE_CRYPTO_ERROR, "key " + std::to_string(key_no) + ": signing failed");
  std::copy(result->begin(), result->end(), signature);
  return ORVANE_OK;
}

// What orvane_verify and orvane_verify_digest share, as SignOne for signing: ORVANE_OK when `verify`
// accepts the input and the signature, ORVANE_INVALID when it does not.
template <typename ReadInput, typename VerifyInput>
orvane_status VerifyOne(ReadInput read_input, VerifyInput verify, std::int32_t key_no,
                        const std::uint8_t* signature, std::size_t signature_length) {
  std::span<const std::uint8_t> input;
  std::span<const std::uint8_t> sign_data;
  try {
    input = read_input();
    // A non-NULL signature of length 0 passes this check, so it is left to `verify` to judge and
    // does not count as an argument fault.
    sign_data = RequiredInput(signature, signature_length, "signature");
  } catch (const ArgumentException& error) {
    return Fail(ORVANE_INVALID_ARGUMENT, error.what());
  }
  const Orvane::KeyMaterialSnapshot snapshot;
  if (const auto reason = NoKeyReason(snapshot, key_no)) return Fail(ORVANE_NO_KEY, *reason);

  // A rejected signature is an ordinary outcome with its own status, so hosts can tell it from a
  // call that could not be carried out. It still sets the last error.
  if (verify(input, sign_data)) return ORVANE_OK;
  return Fail(ORVANE_INVALID, "the signature does not verify with key " + std::to_string(key_no));
}

// Writes `text` and its terminating NUL to `buffer`, or reports the size it needs.
orvane_status WriteText(const std::string& text, char* buffer, std::size_t buffer_size, std::size_t* needed) {
  // This refusal comes before `*needed` is written, so the host's size variable keeps its old
  // value.
  if (buffer == nullptr && buffer_size != 0)
    return Fail(ORVANE_INVALID_ARGUMENT, "buffer: NULL with size " + std::to_string(buffer_size));
  // Counts the terminating NUL: the text "abc" needs 4 bytes, and a buffer of 3 is refused with
  // nothing written to it.
  const std::size_t size = text.size() + 1;
  // Set before the size test so that a host can call with NULL and size 0, read the size, allocate
  // and call again. The first of those calls returns ORVANE_BUFFER_TOO_SMALL.
  if (needed != nullptr) *needed = size;
  // A NULL buffer here has size 0, so it is too small; saying so lets the analyzer see it too.
  if (buffer_size < size || buffer == nullptr) {
    return Fail(ORVANE_BUFFER_TOO_SMALL,
                "buffer: " + std::to_string(buffer_size) + " bytes; the text needs " + std::to_string(size));
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = '\0';
  return ORVANE_OK;
}

// A new handle holding `material`, stored at `*out`.
orvane_status NewHandle(Orvane::KeyMaterial material, orvane_key_material** out);

}  // namespace

// A host's handle on key material: the material itself, shared with every installation of it.
struct orvane_key_material {
  // Being a shared pointer, it lets the host free the handle while the material is still
  // installed, and lets the setting be cleared while the handle stays usable.
  std::shared_ptr<const Orvane::KeyMaterial> material;
};

namespace {

// The declaration further up comes before the struct is defined; this body needs the full type for
// `new`, so it stands after it. `*out` is assigned last and keeps its value if an allocation
// throws.
orvane_status NewHandle(Orvane::KeyMaterial material, orvane_key_material** out) {
  *out = new orvane_key_material{std::make_shared<const Orvane::KeyMaterial>(std::move(material))};
  return ORVANE_OK;
}

}  // namespace

extern "C" {

// The pointer leads into the calling thread's own string, so a host must copy the text before its
// next call on that thread, which may clear or replace it. Reading the message does not clear it,
// and after a successful call it is an empty string.
const char* orvane_last_error(void) { return last_error.c_str(); }

orvane_status orvane_sign(const uint8_t* data, size_t data_length, int32_t key_no, uint8_t* signature,
                          size_t signature_size) {
  // The status covers an ArgumentException from the library once `SignOne` has accepted the host's
  // arguments, which leaves the installed material as the thing at fault.
  return Guarded(ORVANE_FORMAT_ERROR, [&] {
    return SignOne(
        [&] { return RequiredInput(data, data_length, "data"); },
        [&](std::span<const std::uint8_t> input) { return Orvane::Signature().Sign(input, key_no); }, key_no,
        signature, signature_size);
  });
}

orvane_status orvane_verify(const uint8_t* data, size_t data_length, const uint8_t* signature,
                            size_t signature_length, int32_t key_no) {
  return Guarded(ORVANE_FORMAT_ERROR, [&] {
    return VerifyOne([&] { return RequiredInput(data, data_length, "data"); },
                     [&](std::span<const std::uint8_t> input, std::span<const std::uint8_t> sign_data) {
                       return Orvane::Signature().Verify(input, sign_data, key_no);
                     },
                     key_no, signature, signature_length);
  });
}

// Works in stages: the arrays and items are checked, then the output size, then the key, and only
// then is anything signed. One bad item therefore refuses the whole batch, with the output buffer
// untouched.
orvane_status orvane_sign_batch(const uint8_t* const* data, const size_t* data_lengths, size_t count,
                                int32_t key_no, uint8_t* signatures, size_t signatures_size) {
  return Guarded(ORVANE_FORMAT_ERROR, [&]() -> orvane_status {
    std::vector<std::span<const std::uint8_t>> inputs;
    try {
      // The arrays may be NULL when `count` is 0, since no element of them is read.
      if (count != 0 && (data == nullptr || data_lengths == nullptr))
        throw ArgumentException(data == nullptr ? "data" : "data_lengths", "must not be absent");
      // An absurdly large `count` makes this throw a standard exception, not an ArgumentException,
      // so it passes the handler below and `Guarded` reports ORVANE_INTERNAL_ERROR.
      inputs.reserve(count);
      for (std::size_t i = 0; i < count; ++i)
        inputs.push_back(RequiredInput(data[i], data_lengths[i], ItemName("data", i).c_str()));
      if (signatures == nullptr && count != 0) throw ArgumentException("signatures", "must not be absent");
    } catch (const ArgumentException& error) {
      return Fail(ORVANE_INVALID_ARGUMENT, error.what());
    }
    // Divides the buffer size because multiplying `count` by the signature size could wrap round
    // and let a huge count through. The division rounds down: a buffer one byte short of three
    // signatures gives 2, so a count of 3 is refused.
    if (count > signatures_size / ORVANE_SIGNATURE_SIZE) {
      return Fail(ORVANE_BUFFER_TOO_SMALL, "signatures: the buffer has " + std::to_string(signatures_size) +
                                               " bytes; " + std::to_string(count) + " signatures need " +
                                               std::to_string(count) + " × " +
                                               std::to_string(ORVANE_SIGNATURE_SIZE));
    }
    // An empty batch succeeds before the key is looked at, so it returns ORVANE_OK even with an
    // unknown key number or no material installed.
    if (count == 0) return ORVANE_OK;
    const Orvane::KeyMaterialSnapshot snapshot;
    if (const auto reason = NoKeyReason(snapshot, key_no)) return Fail(ORVANE_NO_KEY, *reason);

    const auto result = Orvane::Signature().SignBatch(inputs, key_no);
    // There is one result for the whole batch, so a failure does not say which item caused it, and
    // no signatures are handed out.
    if (!result) {
      return Fail(ORVANE_CRYPTO_ERROR, "key " + std::to_string(key_no) + ": signing failed");
    }
    // Signatures lie end to end in input order: item 0 starts at byte 0, item 1 at
    // ORVANE_SIGNATURE_SIZE. The size check above keeps these offsets inside the buffer.
    for (std::size_t i = 0; i < result->size(); ++i)
      std::copy((*result)[i].begin(), (*result)[i].end(), signatures + i * ORVANE_SIGNATURE_SIZE);
    return ORVANE_OK;
  });
}

// ORVANE_OK here means that the batch was processed, not that the signatures are good. The host
// must read `results`, where each item has its own verdict; a rejected item does not give
// ORVANE_INVALID as it does in orvane_verify.
orvane_status orvane_verify_batch(const uint8_t* const* data, const size_t* data_lengths,
                                  const uint8_t* const* signatures, const size_t* signature_lengths,
                                  size_t count, int32_t key_no, uint8_t* results) {
  return Guarded(ORVANE_FORMAT_ERROR, [&]() -> orvane_status {
    std::vector<Orvane::SignedMessage> items;
    try {
      if (count != 0) {
        // Pairs each array with its name so that one loop can check them. They are tested in this
        // order, so if both `data` and `results` are NULL the message names `data`.
        const std::pair<const void*, const char*> arrays[] = {
            {data, "data"},
            {data_lengths, "data_lengths"},
            {signatures, "signatures"},
            {signature_lengths, "signature_lengths"},
            {results, "results"},
        };
        for (const auto& [array, name] : arrays)
          if (array == nullptr) throw ArgumentException(name, "must not be absent");
      }
      items.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        // Braces evaluate their elements from left to right, so when both parts of an item are bad
        // the fault in `data[i]` is the one reported.
        items.push_back(
            {RequiredInput(data[i], data_lengths[i], ItemName("data", i).c_str()),
             RequiredInput(signatures[i], signature_lengths[i], ItemName("signatures", i).c_str())});
      }
    } catch (const ArgumentException& error) {
      return Fail(ORVANE_INVALID_ARGUMENT, error.what());
    }
    if (count == 0) return ORVANE_OK;
    const Orvane::KeyMaterialSnapshot snapshot;
    if (const auto reason = NoKeyReason(snapshot, key_no)) return Fail(ORVANE_NO_KEY, *reason);

    const std::vector<bool> verdicts = Orvane::Signature().VerifyBatch(items, key_no);
    // std::vector<bool> packs its values and cannot be copied out as bytes, so each verdict is
    // written as 1 for accepted or 0 for rejected.
    for (std::size_t i = 0; i < verdicts.size(); ++i) results[i] = verdicts[i] ? 1 : 0;
    return ORVANE_OK;
  });
}

// Signs a hash the host has already computed. It differs from orvane_sign in two places: the input
// must have the length of a SHA-256 digest, and it goes to `SignDigest`.
orvane_status orvane_sign_digest(const uint8_t* digest, size_t digest_length, int32_t key_no,
                                 uint8_t* signature, size_t signature_size) {
  return Guarded(ORVANE_FORMAT_ERROR, [&] {
    return SignOne(
        [&] { return RequiredDigest(digest, digest_length); },
        [&](std::span<const std::uint8_t> input) { return Orvane::Signature().SignDigest(input, key_no); },
        key_no, signature, signature_size);
  });
}

orvane_status orvane_verify_digest(const uint8_t* digest, size_t digest_length, const uint8_t* signature,
                                   size_t signature_length, int32_t key_no) {
  return Guarded(ORVANE_FORMAT_ERROR, [&] {
    return VerifyOne([&] { return RequiredDigest(digest, digest_length); },
                     [&](std::span<const std::uint8_t> input, std::span<const std::uint8_t> sign_data) {
                       return Orvane::Signature().VerifyDigest(input, sign_data, key_no);
                     },
                     key_no, signature, signature_length);
  });
}

// Takes the fields as they are, with no check here that they belong together. Material without
// wrapped words can be installed, but `NoKeyReason` then refuses it for signing and verifying.
orvane_status orvane_set_key_material(const uint32_t* wrapped_words, uint32_t scramble_key,
                                      const uint8_t* key1_record, size_t key1_record_length,
                                      const uint8_t* key2_record, size_t key2_record_length) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    auto material = std::make_shared<Orvane::KeyMaterial>();
    if (wrapped_words != nullptr) {
      // Creates the array inside the optional, which must exist before the copy. NULL words skip
      // this and leave the field absent, which is not the same as words that are all zero.
      material->wrapped_words.emplace();
      std::copy_n(wrapped_words, ORVANE_WRAPPED_WORD_COUNT, material->wrapped_words->begin());
    }
    material->scramble_key = scramble_key;
    if (const auto record = Input(key1_record, key1_record_length, "key1_record"))
      material->key1_record.emplace(record->begin(), record->end());
    if (const auto record = Input(key2_record, key2_record_length, "key2_record"))
      material->key2_record.emplace(record->begin(), record->end());
    // The last step, after both records have been read, so a refused record leaves the previous
    // material installed.
    Orvane::SetKeyMaterial(std::move(material));
    return ORVANE_OK;
  });
}

orvane_status orvane_wrap_key_material(const uint8_t* key1_private_key, size_t key1_length,
                                       const uint8_t* key2_private_key, size_t key2_length) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    const auto key1 = RequiredInput(key1_private_key, key1_length, "key1");
    const auto key2 = RequiredInput(key2_private_key, key2_length, "key2");
    // `RequiredInput` lets a non-NULL pointer with length 0 through, so emptiness is tested
    // separately. Both presence tests run first: an empty key1 together with a NULL key2 is
    // reported as a fault in key2.
    if (key1.empty()) throw ArgumentException("key1", "must not be empty");
    if (key2.empty()) throw ArgumentException("key2", "must not be empty");
    Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(Orvane::WrapKeyMaterial(key1, key2)));
    return ORVANE_OK;
  });
}

orvane_status orvane_load_key_material_bytes(const uint8_t* bytes, size_t length) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    const auto input = RequiredInput(bytes, length, "bytes");
    // The parse finishes before SetKeyMaterial is entered, so bytes that cannot be parsed leave
    // the current material in place.
    Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(Orvane::KeyMaterial::Parse(input)));
    return ORVANE_OK;
  });
}

orvane_status orvane_load_key_material_file(const char* path) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    // Checked here because the raw pointer is handed to `Load` as a path. A file that cannot be
    // read is a different failure, reported as ORVANE_IO_ERROR.
    if (path == nullptr) throw ArgumentException("path", "must not be absent");
    Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(Orvane::KeyMaterial::Load(path)));
    return ORVANE_OK;
  });
}

orvane_status orvane_load_key_material_bytes_with_passphrase(const uint8_t* bytes, size_t length,
                                                             const char* passphrase,
                                                             size_t passphrase_length) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    const auto input = RequiredInput(bytes, length, "bytes");
    // Read after the bytes, so if both arguments are bad the message is about `bytes`.
    const std::string_view secret = Passphrase(passphrase, passphrase_length);
    Orvane::SetKeyMaterial(
        std::make_shared<const Orvane::KeyMaterial>(Orvane::KeyMaterial::Parse(input, secret)));
    return ORVANE_OK;
  });
}

orvane_status orvane_load_key_material_file_with_passphrase(const char* path, const char* passphrase,
                                                            size_t passphrase_length) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    if (path == nullptr) throw ArgumentException("path", "must not be absent");
    const std::string_view secret = Passphrase(passphrase, passphrase_length);
    Orvane::SetKeyMaterial(
        std::make_shared<const Orvane::KeyMaterial>(Orvane::KeyMaterial::Load(path, secret)));
    return ORVANE_OK;
  });
}

orvane_status orvane_clear_key_material(void) {
  // This function runs without `Guarded`, so it has to drop the message of an earlier failure
  // itself.
  last_error.clear();
  Orvane::SetKeyMaterial(nullptr);
  return ORVANE_OK;
}

orvane_status orvane_key_material_wrap(const uint8_t* key1_private_key, size_t key1_length,
                                       const uint8_t* key2_private_key, size_t key2_length,
                                       orvane_key_material** material) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    // Checked ahead of the keys, because without a place to store the handle the wrapping would be
    // wasted and its result would have no owner.
    if (material == nullptr) throw ArgumentException("material", "must not be NULL");
    const auto key1 = RequiredInput(key1_private_key, key1_length, "key1");
    const auto key2 = RequiredInput(key2_private_key, key2_length, "key2");
    if (key1.empty()) throw ArgumentException("key1", "must not be empty");
    if (key2.empty()) throw ArgumentException("key2", "must not be empty");
    return NewHandle(Orvane::WrapKeyMaterial(key1, key2), material);
  });
}

// Parsing into a handle lets a host check key material, or keep several pieces ready, without
// disturbing the one in use. On failure `*material` is not written.
orvane_status orvane_key_material_parse(const uint8_t* bytes, size_t length, orvane_key_material** material) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    if (material == nullptr) throw ArgumentException("material", "must not be NULL");
    return NewHandle(Orvane::KeyMaterial::Parse(RequiredInput(bytes, length, "bytes")), material);
  });
}

orvane_status orvane_key_material_load(const char* path, orvane_key_material** material) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    if (material == nullptr) throw ArgumentException("material", "must not be NULL");
    if (path == nullptr) throw ArgumentException("path", "must not be absent");
    return NewHandle(Orvane::KeyMaterial::Load(path), material);
  });
}

orvane_status orvane_key_material_parse_with_passphrase(const uint8_t* bytes, size_t length,
                                                        const char* passphrase, size_t passphrase_length,
                                                        orvane_key_material** material) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    if (material == nullptr) throw ArgumentException("material", "must not be NULL");
    const auto input = RequiredInput(bytes, length, "bytes");
    const std::string_view secret = Passphrase(passphrase, passphrase_length);
    return NewHandle(Orvane::KeyMaterial::Parse(input, secret), material);
  });
}

orvane_status orvane_key_material_load_with_passphrase(const char* path, const char* passphrase,
                                                       size_t passphrase_length, orvane_key_material** material) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    if (material == nullptr) throw ArgumentException("material", "must not be NULL");
    if (path == nullptr) throw ArgumentException("path", "must not be absent");
    const std::string_view secret = Passphrase(passphrase, passphrase_length);
    // The file is read once, here. Later changes to it do not reach the handle, and installing the
    // handle does not read it again.
    return NewHandle(Orvane::KeyMaterial::Load(path, secret), material);
  });
}

orvane_status orvane_key_material_install(const orvane_key_material* material) {
  return Guarded(ORVANE_INVALID_ARGUMENT, [&]() -> orvane_status {
    if (material == nullptr) throw ArgumentException("material", "must not be NULL");
    // Adds an owner to the same material and leaves the handle as it was, so a host can switch
    // between several handles without parsing anything again.
    Orvane::SetKeyMaterial(material->material);
    return ORVANE_OK;
  });
}

void orvane_key_material_free(orvane_key_material* material) { delete material; }

orvane_status orvane_jwk(int32_t key_no, char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded(ORVANE_FORMAT_ERROR, [&]() -> orvane_status {
    const Orvane::KeyMaterialSnapshot snapshot;
    // Runs before the buffer is looked at, so a size query with no usable key returns
    // ORVANE_NO_KEY and does not set `*needed`.
    if (const auto reason = NoKeyReason(snapshot, key_no)) return Fail(ORVANE_NO_KEY, *reason);
    // The dereference depends on the check above, which has already refused a snapshot without
    // material.
    return WriteText(Orvane::ExportPublicKeyJwk(*snapshot.Material(), key_no), buffer, buffer_size, needed);
  });
}

orvane_status orvane_jwk_set(char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded(ORVANE_FORMAT_ERROR, [&]() -> orvane_status {
    const Orvane::KeyMaterialSnapshot snapshot;
    // The set is not about one key, so 1 stands in as a number that passes the key number test.
    // What remains is the check that material with wrapped words is installed.
    if (const auto reason = NoKeyReason(snapshot, 1)) return Fail(ORVANE_NO_KEY, *reason);
    return WriteText(Orvane::ExportJwkSet(*snapshot.Material()), buffer, buffer_size, needed);
  });
}

orvane_status orvane_jws_sign(const uint8_t* payload, size_t payload_length, int32_t key_no, const char* typ,
                              char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded(ORVANE_FORMAT_ERROR, [&]() -> orvane_status {
    std::span<const std::uint8_t> input;
    std::optional<std::string_view> header_typ;
    try {
      input = RequiredInput(payload, payload_length, "payload");
      // `WriteText` would refuse this too, but only after the signing; testing it here avoids that
      // work. A buffer that is merely too small is found afterwards, so asking for the size also
      // signs.
      if (buffer == nullptr && buffer_size != 0)
        throw ArgumentException("buffer", "NULL with size " + std::to_string(buffer_size));
      // A NULL `typ` leaves the optional empty, while an empty string is passed on as a present,
      // empty value.
      if (typ != nullptr) header_typ = typ;
    } catch (const ArgumentException& error) {
      return Fail(ORVANE_INVALID_ARGUMENT, error.what());
    }
    const Orvane::KeyMaterialSnapshot snapshot;
    if (const auto reason = NoKeyReason(snapshot, key_no)) return Fail(ORVANE_NO_KEY, *reason);

    std::optional<std::string> jws;
    try {
      jws = Orvane::SignJws(input, key_no, header_typ);
    } catch (const ArgumentException& error) {
      // The library can refuse either the host's `typ` or something in the key material with the
      // same exception type. The parameter name tells them apart: "typ" becomes
      // ORVANE_INVALID_ARGUMENT, and others are rethrown for `Guarded` to report as
      // ORVANE_FORMAT_ERROR.
      if (error.ParamName() != "typ") throw;
      return Fail(ORVANE_INVALID_ARGUMENT, error.what());
    }
    if (!jws) return Fail(ORVANE_CRYPTO_ERROR, "key " + std::to_string(key_no) + ": signing failed");
    return WriteText(*jws, buffer, buffer_size, needed);
  });
}

orvane_status orvane_jws_verify(const char* jws, size_t jws_length, int32_t* key_no, uint8_t* payload,
                                size_t payload_size, size_t* payload_length) {
  return Guarded(ORVANE_FORMAT_ERROR, [&]() -> orvane_status {
    if (jws == nullptr) return Fail(ORVANE_INVALID_ARGUMENT, "jws: must not be absent");
    if (payload == nullptr && payload_size != 0)
      return Fail(ORVANE_INVALID_ARGUMENT, "payload: NULL with size " + std::to_string(payload_size));
    const Orvane::KeyMaterialSnapshot snapshot;
    // The caller does not choose a key here; the verification reports which one matched. The 1
    // only gets past the key number test so that the material itself is checked.
    if (const auto reason = NoKeyReason(snapshot, 1)) return Fail(ORVANE_NO_KEY, *reason);

    const auto verified = Orvane::VerifyJws(std::string_view(jws, jws_length));
    if (!verified) return Fail(ORVANE_INVALID, "the JWS is not a valid RS256 signature of either key");
    // Written before the size test, so a host whose buffer was too small learns the size to
    // allocate. Nothing is written for a JWS that fails verification.
    if (payload_length != nullptr) *payload_length = verified->payload.size();
    // A NULL payload with size 0 is a full success here, unlike in `WriteText`: the host can
    // verify and learn the length and key without taking the payload.
    if (payload != nullptr) {
      if (payload_size < verified->payload.size()) {
        return Fail(ORVANE_BUFFER_TOO_SMALL, "payload: the buffer has " + std::to_string(payload_size) +
                                                 " bytes; the payload needs " +
                                                 std::to_string(verified->payload.size()));
      }
      std::copy(verified->payload.begin(), verified->payload.end(), payload);
    }
    // Set only on success. After ORVANE_BUFFER_TOO_SMALL the payload length is known, but
    // `*key_no` still has its old value.
    if (key_no != nullptr) *key_no = verified->key_no;
    return ORVANE_OK;
  });
}

orvane_status orvane_build_timestamp(char* buffer, size_t buffer_size, size_t* needed) {
  // No host argument reaches the library in this call, so an ArgumentException would be an
  // internal fault. A bad buffer is reported by `WriteText` through its return value.
  return Guarded(ORVANE_INTERNAL_ERROR, [&]() -> orvane_status {
    return WriteText(Orvane::Signature().GetBuildTimeStampString(), buffer, buffer_size, needed);
  });
}

orvane_status orvane_os_version(char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded(ORVANE_INTERNAL_ERROR, [&]() -> orvane_status {
    const auto text = Orvane::Signature().GetWindowsVersionString();
    // Having no text is reported with its own status, so a host does not mistake it for an empty
    // version string.
    if (!text) return Fail(ORVANE_ABSENT, "the system gives no version text");
    return WriteText(*text, buffer, buffer_size, needed);
  });
}

orvane_status orvane_library_info(orvane_info_field field, char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded(ORVANE_INTERNAL_ERROR, [&]() -> orvane_status {
    const Orvane::LibraryInfo info = Orvane::Signature().GetAssemblyInfo();
    // The position in this table is the field's number: 0 gives the name and 9 the version text.
    // Reordering the entries would change what hosts receive. The pointers lead into `info`, which
    // must stay alive until the text is written.
    const std::string* const fields[] = {
        &info.name,      &info.title,   &info.product, &info.description, &info.configuration,
        &info.trademark, &info.culture, &info.company, &info.copyright,   &info.version_text,
    };
    // A C caller can pass any integer as the enum, so the range is checked before indexing. With
    // ten entries, -1 and 10 are both refused.
    if (field < 0 || static_cast<std::size_t>(field) >= std::size(fields))
      return Fail(ORVANE_INVALID_ARGUMENT, "field: " + std::to_string(field) + " names no field");
    return WriteText(*fields[field], buffer, buffer_size, needed);
  });
}

orvane_status orvane_library_version(int* major, int* minor, int* build, int* revision) {
  return Guarded(ORVANE_INTERNAL_ERROR, [&]() -> orvane_status {
    // The four pointers are tested together before the first write, so a refused call does not
    // leave some of the numbers filled in.
    if (major == nullptr || minor == nullptr || build == nullptr || revision == nullptr)
      return Fail(ORVANE_INVALID_ARGUMENT, "major, minor, build, revision: none may be NULL");
    const Orvane::LibraryVersion version = Orvane::Signature().GetAssemblyInfo().version;
    *major = version.major;
    *minor = version.minor;
    *build = version.build;
    *revision = version.revision;
    return ORVANE_OK;
  });
}

}  // extern "C"
