// SPDX-License-Identifier: Apache-2.0
#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

namespace OrvaneTool {

// Sizes parallel work and runs it. Three functions derive numbers from the CPU mask, the item
// count and the descriptor limit; ForEachIndex has threads draw indexes from one shared counter
// until it runs out or a call throws. The functions share no state, but OpenFilesPerWorker raises
// the soft descriptor limit for the whole process.
unsigned WorkerCount(unsigned jobs) {
  if (jobs != 0) return jobs;
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) {
    return std::max(1u, std::thread::hardware_concurrency());
  }
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
}

std::size_t GroupSize(std::size_t items, unsigned workers, std::size_t limit) {
  const std::size_t groups = std::max(workers, 1u);
  // Rounds up: 10 items over 4 workers give 13 / 4 = 3. `limit` must be at least 1, as clamp needs
  // ordered bounds.
  return std::clamp<std::size_t>((items + groups - 1) / groups, 1, limit);
}

std::size_t OpenFilesPerWorker(unsigned workers) {
  // Standard streams, the key material and passphrase files, the inputs being hashed, the folders
  // being flushed: a few per worker and a few for the run.
  constexpr rlim_t kKept = 16;
  constexpr rlim_t kKeptPerWorker = 4;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  }
  const rlim_t threads = std::max(workers, 1u);
  const rlim_t kept = kKept + kKeptPerWorker * threads;
  if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // Keeps the unsigned subtraction below from wrapping. With a limit of 1024 and 8 threads, kept
  // is 48 and each gets 976 / 8 = 122.
  if (limit.rlim_cur <= kept + threads) return 1;
  return static_cast<std::size_t>((limit.rlim_cur - kept) / threads);
}

void ForEachIndex(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_mutex;
  const auto run = [&] {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      // Relaxed order is enough: fetch_add still gives each index to one thread only.
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        work(i);
      } catch (...) {
        const std::lock_guard lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        failed = true;
        return;
      }
    }
  };
  const std::size_t threads = std::min<std::size_t>(workers, count);
  if (threads <= 1) {
    run();
  } else {
    // Declared inside this block so that the jthread destructors join before `first_error` is read
    // without the lock.
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
  }  // the pool joins here
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace OrvaneTool
