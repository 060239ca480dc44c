// SPDX-License-Identifier: Apache-2.0
// The progress line of a long run: files done of the total and the rate, on standard error, redrawn
// in place and removed at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace OrvaneTool {

// Whether a command shows its progress line.
enum class ProgressMode {
  kAuto,  // when standard error is a terminal, once the run has lasted half a second
  kOn,    // --progress: from the start, wherever standard error goes
  kOff,   // --no-progress
};

// The progress line of one command: "orvane sign: hashed 1200 of 50000 files, 3400 files/s". Its
// methods may be called from several threads at once. When the line is shown, a thread of its own
// redraws it five times a second, so that it moves while a file or a batch takes long; counting a
// file is then one atomic addition, with no clock read and no system call.
class Progress {
 public:
  // `command` begins the line ("orvane sign"). Draws nothing yet.
  Progress(ProgressMode mode, std::string command);
  // Stops the redrawing thread and removes the line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Begins a stage of `total` files, counted from zero, described by `verb` ("hashed"). The line of
  // the stage before shows its final count first.
  void Start(std::string verb, std::size_t total);
  // Counts `files` more as done; the next redraw shows them.
  void Advance(std::size_t files);
  // Writes `text` to `stream` (stdout or stderr) with the line out of its way: removed before and
  // drawn again after, when both go to the same terminal or `stream` is standard error.
  void Print(std::FILE* stream, std::string_view text);

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(bool force);  // with mutex_ held
  void Erase();           // with mutex_ held
  void Redraw();          // the redrawing thread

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
  std::size_t shown_width_ = 0;  // the line's width on screen; 0: not shown. Under mutex_
  bool stopping_ = false;        // under mutex_
  std::condition_variable stop_;
  std::thread redrawing_;  // last: it starts once everything above exists
};

}  // namespace OrvaneTool
