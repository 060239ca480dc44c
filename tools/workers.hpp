// SPDX-License-Identifier: Apache-2.0
// Work spread over threads (-j N): the files of a run are hashed and signed or checked in parallel.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace OrvaneTool {

// The number of threads -j `jobs` asks for: `jobs` itself, or for 0 the number of cores in this
// process's CPU affinity mask (what taskset, cgroups' cpusets and container limits leave it).
unsigned WorkerCount(unsigned jobs);

// Calls work(i) for every i in [0, count), on `workers` threads (this thread alone for one worker),
// each taking the next i as it becomes free, and returns when all have returned. When one call
// throws, no further call starts, the calls under way finish, and the first exception is rethrown
// here. `work` must be safe to call from several threads at once.
void ForEachIndex(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& work);

// The number of items a group of the work takes: the items spread evenly over the workers, at most
// `limit` (the library's largest batch per key load) per group, at least one. Groups no smaller keep
// the flushes of a run few: each group's files are flushed together, on a disk at tens of milliseconds
// a flush.
std::size_t GroupSize(std::size_t items, unsigned workers, std::size_t limit);

// How many files each of `workers` threads may hold open at once: the process's limit on open files
// (its soft limit first raised to the hard one, as a program that opens many files does), less room
// for the descriptors every run keeps, shared among the workers; at least one. A group of signature
// files keeps every temporary file open until the group is flushed, so a group is no larger.
std::size_t OpenFilesPerWorker(unsigned workers);

// Hands the results of numbered pieces of work (0, 1, 2, ...) to `sink` in the order of their
// numbers, whatever order they are finished in, so that a run's output does not depend on -j. Put
// may be called from several threads; `sink` runs under a lock, one result at a time.
template <typename T>
class InOrder {
 public:
  explicit InOrder(std::function<void(T&)> sink) : sink_(std::move(sink)) {}

  // Hands every result still waiting behind a missing one to `sink`, in the order of their numbers: for
  // a run that stopped at a failure, so that what was finished after it is not lost.
  void Flush() {
    const std::lock_guard lock(mutex_);
    for (auto& waiting : waiting_) sink_(waiting.second);
    waiting_.clear();
  }

  void Put(std::size_t number, T result) {
    const std::lock_guard lock(mutex_);
    waiting_.emplace(number, std::move(result));
    for (auto first = waiting_.begin(); first != waiting_.end() && first->first == next_;
         first = waiting_.begin()) {
      sink_(first->second);
      waiting_.erase(first);
      ++next_;
    }
  }

 private:
  std::function<void(T&)> sink_;
  std::mutex mutex_;
  std::map<std::size_t, T> waiting_;  // finished, behind one that is not
  std::size_t next_ = 0;
};

}  // namespace OrvaneTool
