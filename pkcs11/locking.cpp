// SPDX-License-Identifier: Apache-2.0
#include "locking.hpp"

namespace OrvanePkcs11 {

CK_RV Locking::FromArguments(const CK_C_INITIALIZE_ARGS* args, Locking& locking) noexcept {
  // Reset first, so that no earlier callbacks remain, even when the arguments are refused.
  locking = Locking{};
  if (args == nullptr) return CKR_OK;
  if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
  const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                    (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
  if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
  // With CKF_OS_LOCKING_OK the module may use the system's locks, which it prefers.
  if (given == 4 && (args->flags & CKF_OS_LOCKING_OK) == 0) {
    // Copied, so the host's structure need not outlive C_Initialize.
    locking.callbacks_ = *args;
    locking.use_callbacks_ = true;
  }
  return CKR_OK;
}

Mutex::Mutex(const Locking& locking) : host_(locking.Callbacks()) {
  if (host_ == nullptr) return;
  const CK_RV rv = host_->CreateMutex(&host_mutex_);
  // Throwing from the constructor means the destructor does not run, so DestroyMutex is never
  // called for a mutex that was not created.
  if (rv != CKR_OK) throw HostMutexError(rv);
}

Mutex::~Mutex() {
  if (host_ != nullptr) host_->DestroyMutex(host_mutex_);
}

void Mutex::lock() {
  if (host_ != nullptr) {
    const CK_RV rv = host_->LockMutex(host_mutex_);
    if (rv != CKR_OK) throw HostMutexError(rv);
  } else {
    os_mutex_.lock();
  }
}

void Mutex::unlock() {
  if (host_ != nullptr) {
    // std::lock_guard unlocks in its destructor, where a throw would end the process.
    static_cast<void>(host_->UnlockMutex(host_mutex_));
  } else {
    os_mutex_.unlock();
  }
}

}  // namespace OrvanePkcs11
