// SPDX-License-Identifier: Apache-2.0
#include "signature_log.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.hpp"
#include "platform/file.hpp"
#include "signature_log/record.hpp"

namespace OrvanePkcs11 {

namespace {

namespace Log = Orvane::SignatureLog;

std::string ErrnoText(int code) { return std::generic_category().message(code); }

std::string HashText(Orvane::HashAlgorithm hash) {
  switch (hash) {
    case Orvane::HashAlgorithm::kSha384:
      return "sha384";
    case Orvane::HashAlgorithm::kSha512:
      return "sha512";
    case Orvane::HashAlgorithm::kSha256:
      break;
  }
  return "sha256";
}

// The log's last line, newline included, read from its last kMaxLineBytes bytes only, so that a long
// log costs no more than a short one. Throws when that line is torn or not a record.
std::string LastLine(const std::filesystem::path& log, int fd, off_t size) {
  const auto length = static_cast<std::size_t>(std::min<off_t>(size, Log::kMaxLineBytes));
  std::string tail(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        pread(fd, tail.data() + done, length - done, size - static_cast<off_t>(length - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0)
      throw SignatureLogError(log, "cannot read its last line: " + ErrnoText(got < 0 ? errno : EIO));
    done += static_cast<std::size_t>(got);
  }
  if (tail.back() != '\n') {
    throw SignatureLogError(log,
                            "its last line is torn (no newline at its end): nothing is signed until it is "
                            "repaired (see 'orvane log check')");
  }
  const auto start = tail.size() < 2 ? std::string::npos : tail.rfind('\n', tail.size() - 2);
  if (start == std::string::npos && length < static_cast<std::size_t>(size))
    throw SignatureLogError(
        log, "its last line is not a record (too long): nothing is signed until it is repaired");
  std::string line = start == std::string::npos ? tail : tail.substr(start + 1);
  std::string why;
  if (!Log::ParseLine(std::string_view(line).substr(0, line.size() - 1), why)) {
    throw SignatureLogError(log, "its last line is not a record (" + why +
                                     "): nothing is signed until it is repaired (see 'orvane log check')");
  }
  return line;
}

// Writes `line` with one write() at the end of the file, or cuts the file back to `size` and throws.
void WriteLine(const std::filesystem::path& log, int fd, off_t size, const std::string& line) {
  ssize_t written = -1;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(line.size())) return;
  const int code = written < 0 ? errno : ENOSPC;
  // A part of a line would be a torn line for every later signature: take it back.
  if (written > 0 && ftruncate(fd, size) != 0) {
    throw SignatureLogError(log, "cannot write its line (" + ErrnoText(code) +
                                     "), and cannot cut the part written: " + ErrnoText(errno));
  }
  throw SignatureLogError(log, "cannot write its line: " + ErrnoText(code));
}

}  // namespace

SignatureLogError::SignatureLogError(const std::filesystem::path& log, const std::string& reason)
    : std::runtime_error("signature log '" + log.string() + "': " + reason) {}

void AppendToSignatureLog(const std::filesystem::path& log, const SignedDigest& signed_digest,
                          const Caller& caller) {
  Log::Record record;
  record.time = Log::TimeText(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  record.token = std::string(signed_digest.token);
  record.key = signed_digest.key_no;
  record.mechanism = std::string(signed_digest.mechanism);
  record.hash = HashText(signed_digest.hash);
  record.digest = Log::Hex(signed_digest.digest);
  record.client = caller.client;
  record.uid = caller.uid;
  record.pid = getpid();
  record.ssh = caller.ssh;

  // Without blocking, so that a FIFO put in the log's place cannot hold up the signer.
  const Descriptor fd(
      open(log.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (fd.get() < 0) throw SignatureLogError(log, "cannot open: " + ErrnoText(errno));
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) throw SignatureLogError(log, "cannot stat: " + ErrnoText(errno));
  if (!S_ISREG(status.st_mode)) throw SignatureLogError(log, "not a regular file");
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw SignatureLogError(log, "cannot lock: " + ErrnoText(errno));
  }
  // The size under the lock: others may have appended since the open.
  if (fstat(fd.get(), &status) != 0) throw SignatureLogError(log, "cannot stat: " + ErrnoText(errno));
  const off_t size = status.st_size;
  record.prev = size == 0 ? std::string(Log::kFirstPrev) : Log::ChainValue(LastLine(log, fd.get(), size));
  WriteLine(log, fd.get(), size, Log::FormatLine(record));
  if (fsync(fd.get()) != 0) throw SignatureLogError(log, "cannot flush to disk: " + ErrnoText(errno));
  if (size == 0) {
    // The first line may have made the file: its name must survive a crash too.
    try {
      Orvane::File::FlushFolderOf(log);
    } catch (const std::exception& error) {
      throw SignatureLogError(log, error.what());
    }
  }
}

}  // namespace OrvanePkcs11
