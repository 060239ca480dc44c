// SPDX-License-Identifier: Apache-2.0
#include "c_api/status.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "signing/key_refusal.hpp"

namespace OrvaneC {

namespace {

using Orvane::ArgumentException;
using Orvane::CryptographicException;
using Orvane::KeyMaterialError;
using Orvane::Refusal;

// The last error's message, in a buffer that needs no destructor: a thread_local object with one
// makes glibc register it when the thread first uses it, and glibc aborts the process when that
// registration finds no memory. Longer messages are cut at a character's boundary.
constexpr std::size_t kLastErrorSize = 4096;
// One buffer for each thread, so an error in one does not overwrite another's message. It starts
// zeroed, so a thread without errors reads an empty text.
thread_local std::array<char, kLastErrorSize> last_error{};

// Keeps at most 4095 bytes, leaving one for the terminator. If a three-byte character fills bytes
// 4094 to 4096, the cut at 4095 lands on a continuation byte, the loop steps back to 4094, and the
// whole character is dropped.
void SetLastError(std::string_view message) noexcept {
  std::size_t size = std::min(message.size(), kLastErrorSize - 1);
  // Back to the start of a UTF-8 character when the cut falls inside one.
  if (size < message.size())
    while (size > 0 && (static_cast<unsigned char>(message[size]) & 0xC0) == 0x80) --size;
  std::copy_n(message.data(), size, last_error.data());
  last_error[size] = '\0';
}

// Separates failures a caller can act on, such as the file, the passphrase or the TPM, from bad
// contents, which share the final return with any cause not listed.
orvane_status KeyMaterialStatus(const KeyMaterialError& error) noexcept {
  switch (error.GetCause()) {
    case KeyMaterialError::Cause::kFile:
      return ORVANE_IO_ERROR;
    case KeyMaterialError::Cause::kWrongPassphrase:
    case KeyMaterialError::Cause::kNeedsPassphrase:
      return ORVANE_WRONG_PASSPHRASE;
    case KeyMaterialError::Cause::kTpm:
      return ORVANE_TPM_ERROR;
    case KeyMaterialError::Cause::kContents:
      break;
  }
  return ORVANE_FORMAT_ERROR;
}

orvane_status ArgumentStatus(const ArgumentException& error) noexcept {
  switch (error.Kind()) {
    case Orvane::ArgumentErrorKind::kNoKey:
      return ORVANE_NO_KEY;
    case Orvane::ArgumentErrorKind::kMalformedKeyMaterial:
      return ORVANE_FORMAT_ERROR;
    case Orvane::ArgumentErrorKind::kInvalidArgument:
      break;
  }
  return ORVANE_INVALID_ARGUMENT;
}

}  // namespace

// Returns the status it was given, so callers can record the message and return in one statement.
orvane_status Fail(orvane_status status, std::string_view message) noexcept {
  SetLastError(message);
  return status;
}

// Ending the text at its first byte is enough, since it is read as a C string.
void ClearLastError() noexcept { last_error[0] = '\0'; }

orvane_status Refused(Refusal refusal, std::int32_t key_no) noexcept {
  try {
    switch (refusal) {
      case Refusal::kNoSuchKey:
      case Refusal::kNoKeyMaterial:
      case Refusal::kNoWrappedWords:
        return Fail(ORVANE_NO_KEY, Orvane::RefusalMessage(refusal, key_no));
      case Refusal::kSigningFailed:
        return Fail(ORVANE_CRYPTO_ERROR, Orvane::RefusalMessage(refusal, key_no));
      case Refusal::kNoInput:
      case Refusal::kWrongDigestSize:
        return Fail(ORVANE_INVALID_ARGUMENT, Orvane::RefusalMessage(refusal, key_no));
      case Refusal::kNone:
        break;
    }
    // Reached for kNone or a value outside the enum, where the caller reported a refusal but gave
    // no cause.
    return Fail(ORVANE_INTERNAL_ERROR, "refused without a reason");
  } catch (...) {
    // Building the message may throw; catching it here keeps the exception from ending the process
    // at the noexcept boundary.
    return Fail(ORVANE_INTERNAL_ERROR, "out of memory");
  }
}

// Rethrows the exception being handled to sort it by type, so it must be called from inside a
// catch block; without an active exception, `throw` terminates the process. The specific handlers
// must stay ahead of std::exception, or that one would take bad_alloc first.
orvane_status StatusOfCurrentException() noexcept {
  try {
    throw;
  } catch (const InvalidArgument& error) {
    return Fail(ORVANE_INVALID_ARGUMENT, error.what());
  } catch (const ArgumentException& error) {
    return Fail(ArgumentStatus(error), error.what());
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

}  // namespace OrvaneC

// Never NULL. The pointer refers to the calling thread's own buffer, so the text changes with that
// thread's next error or clear; copy it to keep it.
extern "C" const char* orvane_last_error(void) { return OrvaneC::last_error.data(); }
