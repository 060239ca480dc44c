// SPDX-License-Identifier: Apache-2.0
#include "swtpm.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tss2/tss2_esys.h>
#include <tss2/tss2_tctildr.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Orvane::testing {

namespace {

// A socket bound to 127.0.0.1:`port` (0: any free one), or -1.
int Bound(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads back the port the kernel chose after Bound(0). sin_port arrives in network byte order, so
// ntohs turns it into the number that goes into option strings.
int PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Probes by making a real connection and dropping it at once, so true means some process is
// listening on the port, not merely bound to it. Start polls with it.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// Tries each PATH directory in turn: "/a:/b" tests /a/swtpm, erases "/a:", then tests /b/swtpm and
// stops because no colon is left. An unset PATH falls back to the two usual directories.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return false;
}

// An ESAPI context on `tcti` for the length of one helper call.
class Esys {
 public:
  explicit Esys(const std::string& tcti) {
    // The order matters: ESAPI is set up on the TCTI that the first call fills in, and || skips
    // the second call if the first fails. A throwing constructor gets no destructor call, so the
    // TCTI is released here by hand.
    if (Tss2_TctiLdr_Initialize(tcti.c_str(), &tcti_) != TSS2_RC_SUCCESS ||
        Esys_Initialize(&esys_, tcti_, nullptr) != TSS2_RC_SUCCESS) {
      Tss2_TctiLdr_Finalize(&tcti_);
      throw std::runtime_error("cannot reach the swtpm at " + tcti);
    }
  }
  ~Esys() {
    // The ESAPI context sits on top of the TCTI, so it goes first.
    Esys_Finalize(&esys_);
    Tss2_TctiLdr_Finalize(&tcti_);
  }
  Esys(const Esys&) = delete;
  Esys& operator=(const Esys&) = delete;
  ESYS_CONTEXT* get() const { return esys_; }

 private:
  TSS2_TCTI_CONTEXT* tcti_ = nullptr;
  ESYS_CONTEXT* esys_ = nullptr;
};

void Check(TSS2_RC rc, const char* what) {
  if (rc != TSS2_RC_SUCCESS) throw std::runtime_error(std::string("swtpm: ") + what + " failed: " + std::to_string(rc));
}

}  // namespace

bool InteropRequired() {
  const char* required = std::getenv("ORVANE_REQUIRE_INTEROP");
  return required != nullptr && std::string(required) == "1";
}

int ClosedPort() {
  const int fd = Bound(0);
  const int port = PortOf(fd);
  close(fd);
  return port;
}

// Picks a pair of neighbouring ports, starts swtpm as a child on them and waits until both accept
// connections. A missing program gives nullopt and a reason; a failure after that throws.
std::optional<Swtpm> Swtpm::Start(std::string* reason) {
  if (!OnPath("swtpm")) {
    *reason = "swtpm is not installed (Debian's swtpm, swtpm-tools, libtss2-tcti-swtpm0)";
    return std::nullopt;
  }
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char state_template[] = "/tmp/orvane-swtpm-XXXXXX";
  if (mkdtemp(state_template) == nullptr) throw std::runtime_error("mkdtemp failed");
  Swtpm tpm;
  // From here on tpm owns the folder: a later throw, such as a failed fork, runs its destructor,
  // which removes it.
  tpm.state_ = state_template;
  // Another test may take the ports between the check and swtpm's bind: then try other ones.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int server = Bound(0);
    const int port = PortOf(server);
    // The TCTI expects the control channel one port above the command port, so the pair must be
    // adjacent: with 40000 for the server, 40001 has to be free too. The server socket stays open
    // meanwhile to hold its port.
    const int control = Bound(port + 1);
    close(server);
    if (control < 0) continue;
    close(control);
    const std::string server_option = "type=tcp,port=" + std::to_string(port) + ",bindaddr=127.0.0.1";
    const std::string control_option = "type=tcp,port=" + std::to_string(port + 1) + ",bindaddr=127.0.0.1";
    const std::string state_option = "dir=" + tpm.state_.string();
    // The option strings are built before the fork, so the child does nothing but exec or exit.
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      const char* argv[] = {"swtpm",    "socket",        "--tpm2",       "--server",
                            server_option.c_str(),         "--ctrl",       control_option.c_str(),
                            "--tpmstate", state_option.c_str(), "--flags", "not-need-init,startup-clear",
                            nullptr};
      execvp("swtpm", const_cast<char* const*>(argv));
      // Reached only if exec fails. _exit keeps the child from running the test program's exit
      // handlers or flushing its copied output buffers.
      _exit(127);
    }
    // Up to 300 polls 10 ms apart, about 3 seconds for each attempt.
    for (int wait = 0; wait < 300; ++wait) {
      int status = 0;
      // A child that has already ended, for example because a port was taken, ends the wait early.
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (Accepts(port + 1) && Accepts(port)) {
        tpm.pid_ = pid;
        tpm.port_ = port;
        return tpm;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  throw std::runtime_error("swtpm did not start on a free loopback port in 10 attempts");
}

// Returning from Start moves the object into the optional. The source is left with pid -1 and an
// empty path, so its destructor neither stops the process nor deletes the folder.
Swtpm::Swtpm(Swtpm&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), port_(other.port_), state_(std::move(other.state_)) {
  other.state_.clear();
}

Swtpm::~Swtpm() {
  if (pid_ > 0) {
    // Waiting after the signal reaps the child and makes sure it has ended before its state folder
    // is deleted.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!state_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
  }
}

std::string Swtpm::Tcti() const { return "swtpm:host=127.0.0.1,port=" + std::to_string(port_); }

void Swtpm::ExtendPcr(std::uint32_t pcr) const {
  const Esys esys(Tcti());
  TPML_DIGEST_VALUES digests{};
  digests.count = 1;
  digests.digests[0].hashAlg = TPM2_ALG_SHA256;
  // The rest of the digest is zero from the initialiser, so each call extends with 01 followed by
  // 31 zero bytes.
  digests.digests[0].digest.sha256[0] = 0x01;
  // PCR handles are consecutive, so PCR 16 is ESYS_TR_PCR0 + 16.
  Check(Esys_PCR_Extend(esys.get(), ESYS_TR_PCR0 + pcr, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &digests),
        "PCR_Extend");
}

// A PCR that the TPM refuses to reset makes Check throw.
void Swtpm::ResetPcr(std::uint32_t pcr) const {
  const Esys esys(Tcti());
  Check(Esys_PCR_Reset(esys.get(), ESYS_TR_PCR0 + pcr, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE), "PCR_Reset");
}

// Adds up the handles of three ranges, so one transient object and one loaded session give 2.
std::uint32_t Swtpm::HandlesInUse() const {
  const Esys esys(Tcti());
  std::uint32_t count = 0;
  for (const std::uint32_t first : {TPM2_TRANSIENT_FIRST, TPM2_LOADED_SESSION_FIRST, TPM2_ACTIVE_SESSION_FIRST}) {
    TPMS_CAPABILITY_DATA* data = nullptr;
    TPMI_YES_NO more = TPM2_NO;
    Check(Esys_GetCapability(esys.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_HANDLES, first,
                             TPM2_MAX_CAP_HANDLES, &more, &data),
          "GetCapability");
    count += data->data.handles.count;
    // ESAPI allocates a new result for each query, and the caller has to free it.
    Esys_Free(data);
  }
  return count;
}

}  // namespace Orvane::testing
