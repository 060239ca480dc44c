// SPDX-License-Identifier: Apache-2.0
// The locks the module takes: the operating system's, or the host's own mutex callbacks when it
// passes them to C_Initialize without CKF_OS_LOCKING_OK.
#pragma once

#include <mutex>
#include <stdexcept>

#include "cryptoki.hpp"

namespace OrvanePkcs11 {

// A host's CreateMutex or LockMutex callback refused: `Code()` is what it returned, and what the
// entry point returns (see entry_points.cpp), so that no call goes on without its lock.
class HostMutexError : public std::runtime_error {
 public:
  explicit HostMutexError(CK_RV code) : std::runtime_error("the host's mutex callback failed"), code_(code) {}
  CK_RV Code() const noexcept { return code_; }

 private:
  CK_RV code_;
};

// Which locks C_Initialize's arguments ask for.
class Locking {
 public:
  // Checks C_Initialize's `args` (may be null): CKR_ARGUMENTS_BAD when pReserved is set or only some
  // of the four callbacks are; CKR_OK otherwise, with `locking` set up.
  static CK_RV FromArguments(const CK_C_INITIALIZE_ARGS* args, Locking& locking) noexcept;

  // The host's callbacks, or null for the system's locks.
  const CK_C_INITIALIZE_ARGS* Callbacks() const noexcept { return use_callbacks_ ? &callbacks_ : nullptr; }

 private:
  CK_C_INITIALIZE_ARGS callbacks_{};
  bool use_callbacks_ = false;
};

// A mutex of the kind `locking` names, usable with std::lock_guard. The Locking must outlive it.
class Mutex {
 public:
  // Throws HostMutexError when the host's CreateMutex fails.
  explicit Mutex(const Locking& locking);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Throws HostMutexError when the host's LockMutex fails: the mutex is then not held.
  void lock();
  // A host's UnlockMutex that fails is ignored: the caller is leaving its critical section anyway.
  void unlock();

 private:
  std::mutex os_mutex_;
  const CK_C_INITIALIZE_ARGS* host_ = nullptr;
  void* host_mutex_ = nullptr;
};

}  // namespace OrvanePkcs11
