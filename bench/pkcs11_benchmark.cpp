// SPDX-License-Identifier: Apache-2.0
// C_Sign through the PKCS#11 module next to the library's Signature::Sign on the same key, both per
// call (every signature unwraps, decrypts, imports and checks its key afresh), on one thread and on
// eight threads with a session each. The module is loaded as a host loads it (dlopen) over a
// configuration naming a version-1 file of the test keys. The library's public-key dump goes to
// /dev/null; the report goes to standard output.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <orvane/orvane.hpp>

#include "cryptoki.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("benchmark setup: " + what);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Check(in.good(), "cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// SetUp fills this from C_GetFunctionList, and ModuleSign and main call through it, so SetUp must
// have returned before a benchmark starts.
CK_FUNCTION_LIST* module = nullptr;
const Bytes message(32, 0x5A);

// Gives both sides the same keys: the wrapped material is installed in the library directly, then
// saved to a file that the module finds through its configuration.
void SetUp(const std::filesystem::path& folder) {
  const std::string data = ORVANE_BENCH_DATA_DIR;
  const auto material = std::make_shared<const Orvane::KeyMaterial>(Orvane::WrapKeyMaterial(
      ReadFile(data + "/test_only_rsa2048_key1.pem"), ReadFile(data + "/test_only_rsa2048_key2.pem")));
  Orvane::SetKeyMaterial(material);
  std::filesystem::create_directories(folder);
  material->Save(folder / "bench.okm");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // configuration before the module is loaded. The file is named without a directory, since it
  // lies beside pkcs11.conf.
  std::ofstream(folder / "pkcs11.conf") << "token bench bench.okm\n";
  // The variable has to be in the environment before dlopen and C_Initialize below, so that the
  // module sees it whenever it looks.
  setenv("ORVANE_PKCS11_CONF", (folder / "pkcs11.conf").c_str(), 1);

  void* library = dlopen(ORVANE_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL);
  Check(library != nullptr, dlerror() ? dlerror() : "dlopen");
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
  Check(get != nullptr && get(&module) == CKR_OK, "C_GetFunctionList");
  CK_C_INITIALIZE_ARGS args{};
  // Up to eight benchmark threads call the module at once, so it is told that it may use the
  // operating system's locks.
  args.flags = CKF_OS_LOCKING_OK;
  Check(module->C_Initialize(&args) == CKR_OK, "C_Initialize");
}

void LibrarySign(benchmark::State& state) {
  Orvane::Signature signature;
  for (auto _ : state) benchmark::DoNotOptimize(signature.Sign(message, 1));
  state.SetItemsProcessed(state.iterations());
}

// Runs once in each benchmark thread. Sign state belongs to a session in PKCS#11, so each thread
// opens its own and finds the key in it before the timed loop starts.
void ModuleSign(benchmark::State& state) {
  CK_SESSION_HANDLE session = 0;
  Check(module->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK, "C_OpenSession");
  CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
  CK_BYTE id = 1;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &key_class, sizeof key_class}, {CKA_ID, &id, 1}};
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG found = 0;
  // Requiring found == 1 turns an absent key into a setup error instead of signing with handle 0.
  // C_FindObjectsFinal ends the search, which would otherwise stay active in the session.
  Check(module->C_FindObjectsInit(session, search, 2) == CKR_OK &&
            module->C_FindObjects(session, &key, 1, &found) == CKR_OK && found == 1 &&
            module->C_FindObjectsFinal(session) == CKR_OK,
        "key 1");
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  // C_Sign takes a pointer to non-const data, hence the copy of the message. A signature by a
  // 2048-bit RSA key has 2048 / 8 = 256 bytes.
  Bytes data = message, signature(256);
  for (auto _ : state) {
    // C_Sign reads this as the size of the buffer and overwrites it with the size of the
    // signature, so it is set again for each call.
    CK_ULONG length = signature.size();
    // A successful C_Sign ends the operation that C_SignInit began, so both belong in the timed
    // loop.
    if (module->C_SignInit(session, &mechanism, key) != CKR_OK ||
        module->C_Sign(session, data.data(), data.size(), signature.data(), &length) != CKR_OK) {
      state.SkipWithError("C_Sign failed");
      // SkipWithError does not leave a range-based loop by itself.
      break;
    }
    benchmark::DoNotOptimize(signature.data());
  }
  module->C_CloseSession(session);
  state.SetItemsProcessed(state.iterations());
}

// Keeps the medians and prints the two comparisons at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      // With several repetitions only the median aggregate is kept. A single repetition yields no
      // aggregates, so its one plain run stands in for the median.
      if (!(run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") &&
          !(run.run_type == Run::RT_Iteration && run.repetitions <= 1))
        continue;
      // The key is the registered name and the thread count, such as "Sign/library/8". The time is
      // converted from the run's unit to seconds: 600 us becomes 600 / 1e6 = 0.0006.
      seconds_[run.run_name.function_name + "/" + std::to_string(run.threads)] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

  void Finalize() override {
    std::ostream& out = GetOutputStream();
    const double library = Get("Sign/library/1"), pkcs11 = Get("Sign/pkcs11/1");
    // A time of zero means that the benchmark did not run or failed, for instance when a filter on
    // the command line left it out. No ratio is possible then.
    if (library <= 0 || pkcs11 <= 0) return;
    out << std::fixed << "\nC_Sign through the module over Signature::Sign (throughput, medians, 32 B):\n"
        << "  one thread: Sign " << std::setprecision(1) << library * 1e6 << " us, C_Sign " << pkcs11 * 1e6
        << " us, ratio " << std::setprecision(3) << library / pkcs11 << "\n"
        << "  scaling (N threads over N x one thread):\n";
    for (const int n : {2, 4, 8}) {
      const double l = Get("Sign/library/" + std::to_string(n)), p = Get("Sign/pkcs11/" + std::to_string(n));
      if (l <= 0 || p <= 0) continue;
      // Times are per call over all threads, so perfect scaling divides the time by N. With 800 us
      // on one thread and 125 us on eight, the figure is 800 / (8 * 125) = 0.8.
      out << "    N=" << n << "  Sign " << std::setprecision(3) << library / (n * l) << "  C_Sign "
          << pkcs11 / (n * p) << "  C_Sign/Sign at N " << l / p << "\n";
    }
  }

 private:
  // Returns 0 for a run that was not recorded, which Finalize tests for before dividing.
  double Get(const std::string& key) const {
    const auto it = seconds_.find(key);
    return it == seconds_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Medians over 5 repetitions in random order, as orvane_bench runs; the command line may change them.
  std::string repetitions = "--benchmark_repetitions=5", aggregates = "--benchmark_report_aggregates_only=true",
              min_time = "--benchmark_min_time=0.2", interleaving = "--benchmark_enable_random_interleaving=true";
  // The defaults come before the caller's arguments, so a flag given again on the command line is
  // parsed later and wins. The vector only points into the strings above, which must outlive
  // Initialize.
  std::vector<char*> args = {argv[0], repetitions.data(), aggregates.data(), min_time.data(), interleaving.data()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  const auto folder = std::filesystem::temp_directory_path() / ("orvane_pkcs11_bench_" + std::to_string(getpid()));
  SetUp(folder);
  // The report keeps the original standard output; the library's dump goes to /dev/null.
  std::fflush(stdout);
  // This duplicate still refers to the original output after dup2 has pointed descriptor 1 at
  // /dev/null.
  const int report_fd = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  Check(report_fd >= 0 && null_fd >= 0 && dup2(null_fd, STDOUT_FILENO) >= 0, "redirecting standard output");
  FILE* report = fdopen(report_fd, "w");
  Check(report != nullptr, "fdopen");

  using Function = void (*)(benchmark::State&);
  for (const auto& [name, function] : {std::pair<const char*, Function>{"Sign/library", LibrarySign},
                                       std::pair<const char*, Function>{"Sign/pkcs11", ModuleSign}}) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    // Wall time is what the scaling figures need, since threads working side by side shorten it
    // while their CPU time stays the same.
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
    for (const int n : {1, 2, 4, 8}) b->Threads(n);
  }
  std::ostringstream text;
  RatioReporter reporter;
  reporter.SetOutputStream(&text);
  reporter.SetErrorStream(&text);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The module is finalized before its configuration and key file are removed.
  module->C_Finalize(nullptr);
  std::filesystem::remove_all(folder);
  std::fputs(text.str().c_str(), report);
  std::fclose(report);
  return 0;
}
