// SPDX-License-Identifier: Apache-2.0
#include "progress.hpp"

#include <unistd.h>

namespace OrvaneTool {
namespace {

// Keeps one status line on standard error while other threads count files. Advance only adds to an
// atomic; Start, Print and the redrawing thread turn the count into text through Draw, holding
// mutex_. Draw and Erase share shown_width_, which tells whether a line is on screen and how much
// to blank.
constexpr std::chrono::milliseconds kDelay{500};
constexpr std::chrono::milliseconds kRedrawInterval{200};

// Progress goes where the user looks; a failed write there has nowhere to be reported.
void WriteError(std::string_view text) {
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
}

}  // namespace

Progress::Progress(ProgressMode mode, std::string command)
    : enabled_(mode == ProgressMode::kOn || (mode == ProgressMode::kAuto && isatty(STDERR_FILENO) == 1)),
      delayed_(mode == ProgressMode::kAuto),
      stdout_on_terminal_(isatty(STDOUT_FILENO) == 1),
      command_(std::move(command)) {
  if (enabled_) redrawing_ = std::thread([this] { Redraw(); });
}

Progress::~Progress() {
  if (!enabled_) return;
  {
    // Set under the mutex, so that the change cannot fall between the thread's test of stopping_
    // and its sleep, where the notification would be lost.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  // Joined with the mutex released: Redraw must take it again to leave its wait.
  redrawing_.join();
  const std::lock_guard lock(mutex_);
  if (shown_width_ != 0) Draw(/*force=*/true);  // the final count, then nothing
  Erase();
}

void Progress::Redraw() {
  std::unique_lock lock(mutex_);
  // A timeout returns false and draws; stopping_ ends the loop. The mutex is free during the wait.
  while (!stop_.wait_for(lock, kRedrawInterval, [this] { return stopping_; })) {
    if (!verb_.empty()) Draw(/*force=*/false);
  }
}

void Progress::Start(std::string verb, std::size_t total) {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  if (shown_width_ != 0) Draw(/*force=*/true);
  verb_ = std::move(verb);
  total_ = total;
  // Files counted before this store are lost to the new stage.
  done_ = 0;
  stage_start_ = Clock::now();
  Draw(/*force=*/false);
}

void Progress::Advance(std::size_t files) {
  if (enabled_) done_.fetch_add(files, std::memory_order_relaxed);
}

void Progress::Print(std::FILE* stream, std::string_view text) {
  if (!enabled_) {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    return;
  }
  const std::lock_guard lock(mutex_);
  const bool in_the_way = shown_width_ != 0 && (stream == stderr || stdout_on_terminal_);
  if (in_the_way) Erase();
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
  // Flushed before the line is drawn again, or buffered text would land after it.
  static_cast<void>(std::fflush(stream));
  if (in_the_way) Draw(/*force=*/true);
}

void Progress::Draw(bool force) {
  const Clock::time_point now = Clock::now();
  // Forced calls come only when a line is already shown, so they do not cut the delay short.
  if (!force && delayed_ && now - created_ < kDelay) return;
  const std::size_t done = done_.load(std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(now - stage_start_).count();
  std::string line =
      command_ + ": " + verb_ + " " + std::to_string(done) + " of " + std::to_string(total_) + " files";
  // A shorter time would give a wild rate or divide by zero; 1200 files in 0.5 s give 2400.
  if (seconds >= 0.1)
    line += ", " + std::to_string(static_cast<unsigned long long>(static_cast<double>(done) / seconds)) +
            " files/s";
  std::string text = "\r" + line;
  // Spaces over what is left of a longer line before.
  if (line.size() < shown_width_) text.append(shown_width_ - line.size(), ' ');
  shown_width_ = std::max(line.size(), std::size_t{1});
  WriteError(text);
  static_cast<void>(std::fflush(stderr));
}

void Progress::Erase() {
  if (shown_width_ == 0) return;
  WriteError("\r" + std::string(shown_width_, ' ') + "\r");
  static_cast<void>(std::fflush(stderr));
  shown_width_ = 0;
}

}  // namespace OrvaneTool
