// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace Orvane {

// A file operation that failed. what() is "cannot STEP 'PATH': REASON"; the step ("write",
// "replace", ...), the file and the error code are kept apart for callers that phrase it their own way.
class FileOperationError : public std::system_error {
 public:
  FileOperationError(std::string step, std::filesystem::path path, std::error_code code);

  const std::string& Step() const noexcept { return step_; }
  const std::filesystem::path& Path() const noexcept { return path_; }

 private:
  std::string step_;
  std::filesystem::path path_;
};

// Whole files: bounded reads and atomic replacement. Every failure throws FileOperationError, naming
// the file and the step that failed. The functions touch nothing shared; any number may run at once.
//
// A replacement writes a temporary file beside its target, named "PATH.orvane-tmp-PID-XXXXXX" (the
// writer's process id and six random characters), flushes it to disk, renames it over the target and
// flushes the folder, so that a reader of the target sees the old file or the new one, never a part,
// and the new one survives a crash. A temporary file left by a writer that no longer exists (one
// killed mid-write) is stale; RemoveStaleTemporaries removes a target's stale temporary files.
struct File {
  // The bytes of the file `path`, refusing (errno EFBIG) one longer than `max_size` bytes.
  static std::vector<std::uint8_t> ReadAllBytes(const std::filesystem::path& path, std::size_t max_size);

  // Replaces the file `path` by `bytes` with permissions `mode` (0600: owner only), after removing its
  // stale temporary files. `path` may be missing, a regular file or a symbolic link to one (the link
  // itself is then replaced, and the file it pointed to stays as it was). A `path` that is, or links
  // to, anything else (a character or block device, a FIFO, a socket, a directory), and a path that
  // names an open file descriptor, is refused before anything is written, with a message that says what
  // it is. On failure before the rename the temporary file is removed and `path` is left as it was; a
  // failure to flush the folder is reported although the new file is already in place.
  static void WriteAllBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                            mode_t mode);

  // The temporary file of one replacement of `target`, created (with `mode`) when the object is made
  // and removed when it goes, unless committed. Not copyable.
  class Replacement {
   public:
    // Creates the temporary file. Throws FileOperationError ("create a temporary file for", the
    // target) when the folder cannot take it.
    Replacement(std::filesystem::path target, mode_t mode);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    const std::filesystem::path& Target() const noexcept { return target_; }

    // Whether Commit flushes the folder after renaming, or the caller does it once for several
    // replacements in one folder (FlushFolderOf).
    enum class FolderFlush { kNow, kByCaller };

    // Writes `bytes` as the whole new file, flushes it, and renames it over the target. Call once.
    // On failure before the rename the target is left as it was.
    void Commit(std::span<const std::uint8_t> bytes, FolderFlush folder_flush = FolderFlush::kNow);

    // What Rename does with a file that is at the target.
    enum class Existing {
      kReplace,  // replaces it for good
      // kept under the temporary's name (an atomic exchange, renameat2 RENAME_EXCHANGE; where the file
      // system has none, a plain rename replaces it for good) until Undo puts it back or the object
      // goes, which removes it
      kKeep,
      // leaves it alone and fails (EEXIST): for a target that was missing when it was checked and that
      // someone else may have made since (renameat2 RENAME_NOREPLACE; where the file system has none,
      // link and unlink, which are as atomic)
      kRefuse,
    };

    // Commit in steps. Write writes the temporary file and, with FileFlush::kNow, flushes it (a full
    // disk fails here, before anything is replaced); Rename then puts it over the target, doing with a
    // file there what `existing` says. Each step once, in this order.
    //
    // A group of replacements that share their waits for the disk: Write each with
    // FileFlush::kTogether, then FlushTogether the group, then Rename each with FolderFlush::kByCaller,
    // then flush each folder once.
    enum class FileFlush { kNow, kTogether };
    void Write(std::span<const std::uint8_t> bytes, FileFlush file_flush = FileFlush::kNow);
    void Rename(FolderFlush folder_flush, Existing existing);
    // Undoes Rename: the kept file goes back over the target, or a target that did not exist before
    // is removed. Nothing before Rename. Best effort: errors are ignored.
    void Undo() noexcept;

    // Flushes every replacement of `group` (each written with FileFlush::kTogether) and closes them:
    // one syncfs per file system they are on, which writes them all out and waits for the disk once,
    // where a flush of each would wait once per file (about a millisecond each on a disk). syncfs also
    // writes out what other programs left unwritten on that file system, and reports a write error of
    // any file there; a file system whose syncfs fails has each of its files flushed one by one
    // instead, so that the error named is that of the file at fault.
    static void FlushTogether(std::span<Replacement* const> group);

   private:
    void Flush();  // fsync and close the temporary file

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
    bool kept_replaced_ = false;  // after Rename: the temporary's name holds the replaced file
  };

  // Removes the stale temporary files of `target`: regular files of this user named as its
  // replacements' are, whose writer's process no longer exists. Errors are ignored: creating the next
  // temporary file reports a folder that cannot be used.
  static void RemoveStaleTemporaries(const std::filesystem::path& target);
  // The same for every target of `targets`, reading each of their folders once, however many
  // targets share it (a run that writes 50,000 files into one folder reads it once, not 50,000 times).
  static void RemoveStaleTemporaries(std::span<const std::filesystem::path> targets);

  // Flushes the folder holding `path`, so that a rename into it survives a crash. A file system that
  // cannot flush a folder (EINVAL) leaves nothing more to be done and is not an error.
  static void FlushFolderOf(const std::filesystem::path& path);

  // Writes all of `bytes` to the open descriptor `fd`, retrying short and interrupted writes; `path`
  // names it in the error.
  static void WriteFully(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path);

  // Whether `path` reaches its file through a link in /proc/PID/fd, as /dev/stdout and /dev/fd/N do.
  // It then names a file descriptor that is already open, not a directory entry: a rename would replace
  // that link (in /dev, as root), never the file behind it.
  static bool NamesOpenDescriptor(std::filesystem::path path);
};

}  // namespace Orvane
