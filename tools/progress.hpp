// SPDX-License-Identifier: Apache-2.0
// The progress line of a long run: files done of the total and the rate, on standard error, redrawn
// in place and removed at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace OrvaneTool {

// Whether a command shows its progress line.
enum class ProgressMode {
  kAuto,  // when standard error is a terminal, once the run has lasted half a second
  kOn,    // --progress: from the start, wherever standard error goes
  kOff,   // --no-progress
};

// The progress line of one command: "orvane sign: hashed 1200 of 50000 files, 3400 files/s". Its
// methods may be called from several threads at once.
class Progress {
 public:
  // `command` begins the line ("orvane sign"). Draws nothing yet.
  Progress(ProgressMode mode, std::string command);
  // Removes the line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Begins a stage of `total` files, counted from zero, described by `verb` ("hashed"). The line of
  // the stage before shows its final count first.
  void Start(std::string verb, std::size_t total);
  // Counts `files` more as done; redraws the line at most ten times a second.
  void Advance(std::size_t files);
  // Writes `text` to `stream` (stdout or stderr) with the line out of its way: removed before and
  // drawn again after, when both go to the same terminal or `stream` is standard error.
  void Print(std::FILE* stream, std::string_view text);

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(bool force);  // with mutex_ held
  void Erase();           // with mutex_ held

  const bool enabled_;
  const bool delayed_;  // kAuto: nothing before half a second has passed
  const bool stdout_on_terminal_;
  const std::string command_;
  const Clock::time_point created_ = Clock::now();
  std::mutex mutex_;
  std::string verb_;               // the stage, under mutex_
  std::size_t total_ = 0;          // under mutex_
  Clock::time_point stage_start_;  // under mutex_
  std::atomic<std::size_t> done_{0};
  std::atomic<Clock::rep> next_draw_{0};
  std::size_t shown_width_ = 0;  // the line's width on screen; 0: not shown. Under mutex_
};

}  // namespace OrvaneTool
