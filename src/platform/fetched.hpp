// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>

namespace Orvane {

// An OpenSSL algorithm object (a digest, cipher, KDF or key context) fetched on first use and kept for
// the rest of the process; meant to be a function-local static. A fetch that fails, as one does when
// memory runs out, is not kept: the next call fetches again, so a long-lived host (the PKCS#11
// module, a server on the C interface) gets the algorithm back once memory is back. Safe to share
// between threads: when two threads fetch at once, the first result is kept and the other freed. The
// object kept holds no secret and is only read once it is published.
template <typename T, void (*Free)(T*)>
class Fetched {
 public:
  // Returns the kept object, or the result of `fetch()` (which returns an owned object or null) when
  // none is kept yet; null when that fetch failed.
  template <typename Fetch>
  T* Get(Fetch fetch) {
    T* current = object_.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    T* fetched = fetch();
    if (fetched == nullptr) return nullptr;
    if (object_.compare_exchange_strong(current, fetched, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
      return fetched;
    }
    Free(fetched);
    return current;
  }

 private:
  std::atomic<T*> object_{nullptr};
};

}  // namespace Orvane
