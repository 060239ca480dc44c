// SPDX-License-Identifier: Apache-2.0
#include "c_api/status.hpp"

#include <new>

#include "signing/key_refusal.hpp"

namespace OrvaneC {

namespace {

using Orvane::ArgumentException;
using Orvane::CryptographicException;
using Orvane::KeyMaterialError;
using Orvane::Refusal;

thread_local std::string last_error;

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

orvane_status Fail(orvane_status status, std::string_view message) noexcept {
  try {
    last_error.assign(message);
  } catch (...) {
    last_error.clear();
  }
  return status;
}

void ClearLastError() noexcept { last_error.clear(); }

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
    return Fail(ORVANE_INTERNAL_ERROR, "refused without a reason");
  } catch (...) {
    return Fail(ORVANE_INTERNAL_ERROR, "out of memory");
  }
}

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

extern "C" const char* orvane_last_error(void) { return OrvaneC::last_error.c_str(); }
