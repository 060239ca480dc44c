// SPDX-License-Identifier: Apache-2.0
// An open file descriptor of the module's own, closed when it goes (which also releases a flock on it).
#pragma once

#include <unistd.h>

namespace OrvanePkcs11 {

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace OrvanePkcs11
