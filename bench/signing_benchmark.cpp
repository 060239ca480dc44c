// SPDX-License-Identifier: Apache-2.0
// Signature::Sign and Verify (and SignDigest, SignBatch and VerifyBatch) as a host calls them, next to
// plain OpenSSL doing the same work:
//   limit: EVP with the key loaded once, the fastest any design can be;
//   floor: EVP with a fresh key built per call from the same eight components (EVP_PKEY_fromdata),
//          which is what loading the key afresh on every call costs in OpenSSL itself.
// The library's standard output (the public-key dump of every load) goes to /dev/null, or to the file
// named by --dump_to=PATH; the report goes to the original standard output.
//
// The load of a passphrase-protected (version-2) key material file is compared the same way with the
// one scrypt derivation of its default parameters in plain OpenSSL: what a load costs beyond the
// deliberate cost of the key derivation.
//
// A TPM-sealed (version-3) file is loaded on a software TPM (swtpm) that the benchmark starts on
// loopback, and Sign with the material it gives is compared with Sign with the same material from a
// version-1 file: the TPM is used at the load only.
//
// `orvane_bench --rss_check` instead makes 100,000 Sign and 100,000 Verify calls and prints the peak
// resident set size after the first 1,000 and after all of them.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <orvane/orvane.hpp>

#include "benchmark_fixture.hpp"
#include "swtpm.hpp"

namespace OrvaneBench {
namespace {

// The benchmarks. Each iteration is one call as a host would make it.
void OrvaneSign(benchmark::State& state, std::size_t size) {
  // The lookup is done once, outside the timed loop. at() throws for a size that SetUp did not
  // prepare.
  const Bytes& message = Shared().messages.at(size);
  Orvane::Signature signature;
  for (auto _ : state) benchmark::DoNotOptimize(signature.Sign(message, 1));
  state.SetItemsProcessed(state.iterations());
}

void OrvaneVerify(benchmark::State& state, std::size_t size) {
  const Bytes& message = Shared().messages.at(size);
  const Bytes& sig = Shared().signatures.at(size);
  Orvane::Signature signature;
  for (auto _ : state) {
    if (!signature.Verify(message, sig, 1)) state.SkipWithError("Signature::Verify failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void LimitSign(benchmark::State& state, std::size_t size) {
  const Bytes& message = Shared().messages.at(size);
  // The key is the one SetUp decoded, so an iteration pays for the hash, a context and the
  // private-key operation but not for building a key.
  for (auto _ : state) benchmark::DoNotOptimize(EvpSign(Shared().key.get(), message));
  state.SetItemsProcessed(state.iterations());
}

void LimitVerify(benchmark::State& state, std::size_t size) {
  const Bytes& message = Shared().messages.at(size);
  const Bytes& sig = Shared().signatures.at(size);
  for (auto _ : state) {
    if (!EvpVerify(Shared().key.get(), message, sig)) state.SkipWithError("EVP_PKEY_verify failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void FloorSign(benchmark::State& state, std::size_t size) {
  const Bytes& message = Shared().messages.at(size);
  // The temporary key lives until the end of the statement, so both building and freeing it are
  // counted in each iteration.
  for (auto _ : state) benchmark::DoNotOptimize(EvpSign(FreshKey().get(), message));
  state.SetItemsProcessed(state.iterations());
}

void FloorVerify(benchmark::State& state, std::size_t size) {
  const Bytes& message = Shared().messages.at(size);
  const Bytes& sig = Shared().signatures.at(size);
  for (auto _ : state) {
    // Builds the full key pair even though verifying needs only its public part, since the floor
    // stands for loading the whole key on each call.
    if (!EvpVerify(FreshKey().get(), message, sig)) state.SkipWithError("EVP_PKEY_verify failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// Parses the file from memory, so no disk access is timed. The key derivation from the passphrase
// is part of each iteration, and Load/scrypt measures that part alone.
void OrvaneLoadVersion2(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Orvane::KeyMaterial::Parse(Shared().protected_file, kPassphrase));
  state.SetItemsProcessed(state.iterations());
}

void OrvaneLoadVersion3(benchmark::State& state) {
  if (!Shared().tpm) {
    state.SkipWithError("no swtpm");
    return;
  }
  const Orvane::TpmOptions tpm{Shared().tpm->Tcti()};
  for (auto _ : state) benchmark::DoNotOptimize(Orvane::KeyMaterial::Parse(Shared().sealed_file, tpm));
  state.SetItemsProcessed(state.iterations());
}

// Sign of 32 bytes with the material read from a version-`version` file installed.
void OrvaneSignWithMaterialOf(benchmark::State& state, int version) {
  const auto& material = version == 3 ? Shared().sealed_material : Shared().material;
  if (!material) {
    state.SkipWithError("no swtpm");
    return;
  }
  Orvane::SetKeyMaterial(material);
  const Bytes& message = Shared().messages.at(32);
  Orvane::Signature signature;
  for (auto _ : state) benchmark::DoNotOptimize(signature.Sign(message, 1));
  state.SetItemsProcessed(state.iterations());
  Orvane::SetKeyMaterial(Shared().material);
}

// A version-2 file whose header names the costliest scrypt parameters that reading accepts, in the
// shape `log2_n`, `r`, `p`: the load derives the key with them and then fails to authenticate, as a
// crafted file does. Its time over Load/version2 is what such a file costs against an honest one.
void CostliestHeaderLoad(benchmark::State& state, std::uint32_t log2_n, std::uint32_t r, std::uint32_t p) {
  // A private copy, so that the header changes below don't reach the file that the other
  // benchmarks read.
  Bytes file = Shared().protected_file;
  // The three parameters are 32-bit little-endian fields at offsets 16, 20 and 24. An r of 1022,
  // which is 0x3FE, is written as the bytes FE 03 00 00.
  for (const auto& [offset, value] : {std::pair{16, log2_n}, {20, r}, {24, p}})
    for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  for (auto _ : state) {
    try {
      Orvane::KeyMaterial::Parse(file, kPassphrase);
      // Reached only if Parse returned, which means that the altered header was accepted.
      state.SkipWithError("a changed header authenticated");
    } catch (const Orvane::KeyMaterialError& error) {
      // This cause is the expected outcome. Any other one means that the load failed in some
      // different way, so its time would not stand for a derivation followed by a failed
      // authentication.
      if (error.GetCause() != Orvane::KeyMaterialError::Cause::kWrongPassphrase)
        state.SkipWithError(error.what());
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// scrypt alone, with the parameters and salt of the file: N = 2^17, r = 8, p = 1.
void ScryptDerivation(benchmark::State& state) {
  const Bytes& file = Shared().protected_file;
  // Fetched once, ahead of the loop, so that only the context and the derivation are timed.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  Check(kdf != nullptr, "SCRYPT");
  std::uint64_t n = std::uint64_t{1} << 17;
  std::uint32_t r = 8;
  std::uint32_t p = 1;
  // scrypt needs about 128 * N * r bytes, here 128 * 2^17 * 8 = 128 MiB, which stays within this
  // limit of 256 MiB.
  std::uint64_t max_memory = std::uint64_t{256} << 20;
  // The entries hold the addresses of the variables above and of the salt inside the shared file,
  // 16 bytes at offset 28. All of them must outlive the loop, which reuses the array for each
  // derivation.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(kPassphrase.data()),
                                        kPassphrase.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(file.data() + 28), 16),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
      OSSL_PARAM_construct_end(),
  };
  for (auto _ : state) {
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    unsigned char key[32];
    if (ctx == nullptr || EVP_KDF_derive(ctx, key, sizeof key, params) != 1)
      state.SkipWithError("scrypt failed");
    EVP_KDF_CTX_free(ctx);
    benchmark::DoNotOptimize(key);
  }
  EVP_KDF_free(kdf);
  state.SetItemsProcessed(state.iterations());
}

// Batches of `count` 32-byte messages, per message. The limit of a batch sign is a loaded key that signs
// each message and checks the signature with the public key, as every library signature is checked.
constexpr std::array<std::size_t, 2> kBatchSizes = {16, 64};
// Also the batch size of the JWT benchmarks. The labels "SignJwtBatch of 64" and "VerifyBatch of
// 64" in RatioReporter::Finalize spell the number out and have to change with it.
constexpr std::size_t kVerifyBatchSize = 64;

// Returns `count` views of the one stored 32-byte message, without copying it. They stay valid
// because the fixture is not changed after SetUp.
std::vector<std::span<const std::uint8_t>> BatchOf(std::size_t count) {
  return std::vector<std::span<const std::uint8_t>>(count, Shared().messages.at(32));
}

void OrvaneSignBatch(benchmark::State& state, std::size_t count) {
  const auto inputs = BatchOf(count);
  Orvane::Signature signature;
  for (auto _ : state) benchmark::DoNotOptimize(signature.SignBatch(inputs, 1));
  // Items are messages, so the printed rate is per message, while the time of an iteration still
  // covers the whole batch. Finalize divides that time by the count.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

// Signs and verifies one message at a time with the loaded key, and builds a new context for each
// operation.
void LimitSignAndCheck(benchmark::State& state, std::size_t count) {
  const Bytes& message = Shared().messages.at(32);
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      const Bytes signature = EvpSign(Shared().key.get(), message);
      if (!EvpVerify(Shared().key.get(), message, signature)) state.SkipWithError("EVP_PKEY_verify failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

void OrvaneVerifyBatch(benchmark::State& state, std::size_t count) {
  const std::vector<Orvane::SignedMessage> items(
      count, Orvane::SignedMessage{Shared().messages.at(32), Shared().signatures.at(32)});
  Orvane::Signature signature;
  for (auto _ : state) {
    const std::vector<bool> verdicts = signature.VerifyBatch(items, 1);
    // One false verdict is enough to mark the run as failed, since each item carries a valid
    // signature.
    if (std::find(verdicts.begin(), verdicts.end(), false) != verdicts.end())
      state.SkipWithError("Signature::VerifyBatch failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

void LimitVerifyEach(benchmark::State& state, std::size_t count) {
  const Bytes& message = Shared().messages.at(32);
  const Bytes& sig = Shared().signatures.at(32);
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!EvpVerify(Shared().key.get(), message, sig)) state.SkipWithError("EVP_PKEY_verify failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

// The signature of a 1 MiB file's digest, hashed beforehand as a host streaming the file would.
void OrvaneSignDigest(benchmark::State& state, std::size_t size) {
  // The hash is computed before the loop, so its cost, which grows with the size, stays out of the
  // measured time.
  const auto digest = Digest(Shared().messages.at(size));
  Orvane::Signature signature;
  for (auto _ : state) benchmark::DoNotOptimize(signature.SignDigest(digest, 1));
  state.SetItemsProcessed(state.iterations());
}

// JWTs, per token: signing (one key load per token, as Sign), a batch of `count` with one load, and
// verifying with the key material's kept public part or a PublicKey, claims included.
void OrvaneSignJwt(benchmark::State& state, std::size_t /*count*/) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Orvane::SignJwt(kJwtClaims, 1, {.expires_in = std::chrono::hours(1)}));
  state.SetItemsProcessed(state.iterations());
}

void OrvaneSignJwtBatch(benchmark::State& state, std::size_t count) {
  // Each view refers to the same constant claims, so one batch signs `count` identical payloads.
  const std::vector<std::string_view> claims(count, kJwtClaims);
  for (auto _ : state)
    benchmark::DoNotOptimize(Orvane::SignJwtBatch(claims, 1, {.expires_in = std::chrono::hours(1)}));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

void OrvaneVerifyJwt(benchmark::State& state, std::size_t /*count*/) {
  for (auto _ : state) {
    if (!JwtValidatorOfBench().Verify(Shared().jwt)) state.SkipWithError("JwtValidator::Verify failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void OrvaneVerifyJwtPublicKey(benchmark::State& state, std::size_t /*count*/) {
  for (auto _ : state) {
    if (!JwtValidatorOfBench().Verify(Shared().jwt, *Shared().public_key))
      state.SkipWithError("JwtValidator::Verify failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void OrvaneVerifyJwtBatch(benchmark::State& state, std::size_t count) {
  // Views of the fixture's token, built once outside the loop.
  const std::vector<std::string_view> tokens(count, Shared().jwt);
  for (auto _ : state) benchmark::DoNotOptimize(JwtValidatorOfBench().VerifyBatch(tokens));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

// Both Register and Finalize build names with this, which is what makes their keys match: 32 gives
// "32B", 1024 gives "1KiB" and 1 << 20 gives "1MiB". The shifts round down, so sizes that are not
// whole units could share a name.
std::string SizeName(std::size_t size) {
  if (size >= (1 << 20)) return std::to_string(size >> 20) + "MiB";
  if (size >= 1024) return std::to_string(size >> 10) + "KiB";
  return std::to_string(size) + "B";
}

// Picks thread counts up to the number of cores. Six cores give 1, 2, 4 and 6, and sixteen give 1,
// 2, 4 and 8. Register and Finalize both call this, so the columns printed match the runs made.
std::vector<int> ThreadCounts() {
  // hardware_concurrency may return 0 when the number is unknown. Raising it to 1 makes sure that
  // the list below is never empty, which back() requires.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (const int n : {1, 2, 4, 8}) {
    if (n <= cores) counts.push_back(n);
  }
  if (counts.back() < 8 && counts.back() < cores) counts.push_back(cores);
  return counts;
}

void Register() {
  using Function = void (*)(benchmark::State&, std::size_t);
  const std::array<std::pair<const char*, Function>, 6> ways = {{
      {"Sign/orvane", OrvaneSign},
      {"Sign/limit", LimitSign},
      {"Sign/floor", FloorSign},
      {"Verify/orvane", OrvaneVerify},
      {"Verify/limit", LimitVerify},
      {"Verify/floor", FloorVerify},
  }};
  for (const auto& [name, function] : ways) {
    for (const std::size_t size : kSizes) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + SizeName(size)).c_str(), function, size)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark("Load/version2", OrvaneLoadVersion2)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Load/version3", OrvaneLoadVersion3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Material/version1", OrvaneSignWithMaterialOf, 1)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Material/version3", OrvaneSignWithMaterialOf, 3)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Load/scrypt", ScryptDerivation)->UseRealTime()->Unit(benchmark::kMillisecond);
  // The most memory accepted (255.99 MiB), and the slowest work (r = 2 over 128 MiB, 3·2^20).
  benchmark::RegisterBenchmark("Load/costliest/memory", CostliestHeaderLoad, 11, 1022, 1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Load/costliest/work", CostliestHeaderLoad, 19, 2, 3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  for (const std::size_t count : kBatchSizes) {
    for (const auto& [name, function] : std::array<std::pair<const char*, Function>, 2>{{
             {"Batch/SignBatch/orvane/", OrvaneSignBatch},
             {"Batch/SignBatch/limit/", LimitSignAndCheck},
         }}) {
      benchmark::RegisterBenchmark((name + std::to_string(count)).c_str(), function, count)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (const auto& [name, function] : std::array<std::pair<const char*, Function>, 2>{{
           {"Batch/VerifyBatch/orvane/", OrvaneVerifyBatch},
           {"Batch/VerifyBatch/limit/", LimitVerifyEach},
       }}) {
    benchmark::RegisterBenchmark((name + std::to_string(kVerifyBatchSize)).c_str(), function,
                                 kVerifyBatchSize)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (const auto& [name, function, count] : std::array<std::tuple<const char*, Function, std::size_t>, 5>{{
           {"Jwt/SignJwt/orvane", OrvaneSignJwt, 1},
           {"Jwt/SignJwtBatch/orvane", OrvaneSignJwtBatch, kVerifyBatchSize},
           {"Jwt/Verify/material", OrvaneVerifyJwt, 1},
           {"Jwt/Verify/public_key", OrvaneVerifyJwtPublicKey, 1},
           {"Jwt/VerifyBatch/material", OrvaneVerifyJwtBatch, kVerifyBatchSize},
       }}) {
    benchmark::RegisterBenchmark(name, function, count)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("SignDigest/orvane/1MiB", OrvaneSignDigest, kSizes[2])
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  // Thread scaling on the smallest message, for the library and for the floor beside it.
  for (const auto& [name, function] : {ways[0], ways[2], ways[3], ways[5]}) {
    auto* b = benchmark::RegisterBenchmark((std::string("Scaling/") + name).c_str(), function, kSizes[0]);
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
    for (const int n : ThreadCounts()) b->Threads(n);
  }
}

// Prints the usual table, keeps the medians, and adds the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      // A failed run leaves no entry, so Get returns 0 for it and its row is left out.
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Without repetitions there are no aggregates, so the only run is used as it is.
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      // Seconds per call: with several threads, wall time divided by the calls of all threads.
      seconds_[run.run_name.function_name + "/" + std::to_string(run.threads)] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

  void Finalize() override {
    std::ostream& out = GetOutputStream();
    out << std::fixed;
    out << "\nRatios (throughput of Signature over the reference; medians, one thread):\n";
    out << std::left << std::setw(16) << "" << std::right << std::setw(12) << "orvane us" << std::setw(12)
        << "limit us" << std::setw(12) << "floor us" << std::setw(14) << "orvane/limit" << std::setw(14)
        << "orvane/floor"
        << "\n";
    for (const char* op : {"Sign", "Verify"}) {
      for (const std::size_t size : kSizes) {
        const std::string suffix = "/" + SizeName(size) + "/1";
        const double ours = Get(std::string(op) + "/orvane" + suffix);
        const double limit = Get(std::string(op) + "/limit" + suffix);
        const double floor = Get(std::string(op) + "/floor" + suffix);
        if (ours <= 0 || limit <= 0 || floor <= 0) continue;
        out << std::left << std::setw(16) << (std::string(op) + " " + SizeName(size)) << std::right
            << std::fixed << std::setprecision(1) << std::setw(12) << ours * 1e6 << std::setw(12)
            << limit * 1e6 << std::setw(12) << floor * 1e6 << std::setprecision(3) << std::setw(14)
            << limit / ours << std::setw(14) << floor / ours << "\n";
      }
    }
    const double load = Get("Load/version2/1");
    const double scrypt = Get("Load/scrypt/1");
    if (load > 0 && scrypt > 0) {
      out << "\nVersion-2 load (N = 2^17, r = 8, p = 1): " << std::setprecision(1) << load * 1e3
          << " ms; scrypt alone " << scrypt * 1e3 << " ms; scrypt over load " << std::setprecision(3)
          << scrypt / load << "\n";
      for (const char* shape : {"memory", "work"}) {
        const double costliest = Get(std::string("Load/costliest/") + shape + "/1");
        if (costliest > 0) {
          out << "Costliest accepted header (" << shape << "): " << std::setprecision(1) << costliest * 1e3
              << " ms; over the version-2 load " << std::setprecision(2) << costliest / load << "\n";
        }
      }
    }
    const double sealed_load = Get("Load/version3/1");
    const double sign_v1 = Get("Material/version1/1");
    const double sign_v3 = Get("Material/version3/1");
    if (sealed_load > 0 && sign_v1 > 0 && sign_v3 > 0) {
      out << "\nVersion-3 load on swtpm: " << std::setprecision(1) << sealed_load * 1e3
          << " ms; Sign of 32 bytes with its material " << sign_v3 * 1e6 << " us, with version-1 material "
          << sign_v1 * 1e6 << " us; version 3 over version 1 (throughput) " << std::setprecision(3)
          << sign_v1 / sign_v3 << "\n";
    }
    out << "\nBatches of 32-byte messages (per message; the sign limit signs and then verifies each):\n";
    out << std::left << std::setw(22) << "" << std::right << std::setw(12) << "orvane us" << std::setw(12)
        << "limit us" << std::setw(14) << "orvane/limit\n";
    auto batch_row = [&](const std::string& op, std::size_t count) {
      const std::string suffix = "/" + std::to_string(count) + "/1";
      const double ours = Get("Batch/" + op + "/orvane" + suffix) / static_cast<double>(count);
      const double limit = Get("Batch/" + op + "/limit" + suffix) / static_cast<double>(count);
      if (ours <= 0 || limit <= 0) return;
      out << std::left << std::setw(22) << (op + " of " + std::to_string(count)) << std::right
          << std::setprecision(1) << std::setw(12) << ours * 1e6 << std::setw(12) << limit * 1e6
          << std::setprecision(3) << std::setw(13) << limit / ours << "\n";
    };
    for (const std::size_t count : kBatchSizes) batch_row("SignBatch", count);
    batch_row("VerifyBatch", kVerifyBatchSize);
    out << "\nJWTs (per token; each reference is the plain operation on a 32-byte message):\n";
    out << std::left << std::setw(34) << "" << std::right << std::setw(12) << "orvane us" << std::setw(12)
        << "ref us" << std::setw(12) << "ref/orvane\n";
    const auto jwt_row = [&](const std::string& label, const std::string& ours_key, double per,
                             const std::string& reference_key, double reference_per, const char* reference) {
      const double ours = Get(ours_key) / per;
      const double ref = Get(reference_key) / reference_per;
      if (ours <= 0 || ref <= 0) return;
      out << std::left << std::setw(34) << (label + " vs " + reference) << std::right << std::setprecision(1)
          << std::setw(12) << ours * 1e6 << std::setw(12) << ref * 1e6 << std::setprecision(3)
          << std::setw(11) << ref / ours << "\n";
    };
    const auto batch = static_cast<double>(kVerifyBatchSize);
    const std::string of_batch = "/" + std::to_string(kVerifyBatchSize) + "/1";
    jwt_row("SignJwt", "Jwt/SignJwt/orvane/1", 1, "Sign/floor/32B/1", 1, "Sign floor");
    jwt_row("SignJwtBatch of 64", "Jwt/SignJwtBatch/orvane/1", batch, "Batch/SignBatch/limit" + of_batch,
            batch, "limit");
    jwt_row("Verify, key material", "Jwt/Verify/material/1", 1, "Verify/limit/32B/1", 1, "limit");
    jwt_row("Verify, PublicKey", "Jwt/Verify/public_key/1", 1, "Verify/limit/32B/1", 1, "limit");
    jwt_row("VerifyBatch of 64", "Jwt/VerifyBatch/material/1", batch, "Batch/VerifyBatch/limit" + of_batch,
            batch, "limit");
    const double sign_digest = Get("SignDigest/orvane/1MiB/1");
    const double sign_32 = Get("Sign/orvane/32B/1");
    if (sign_digest > 0 && sign_32 > 0) {
      out << "\nSignDigest of a 1 MiB message's digest: " << std::setprecision(1) << sign_digest * 1e6
          << " us, Sign of 32 B: " << sign_32 * 1e6 << " us, ratio " << std::setprecision(3)
          << sign_32 / sign_digest << "\n";
    }
    out << "\nThread scaling (" << std::thread::hardware_concurrency()
        << " cores; throughput of N threads over N x one thread, " << SizeName(kSizes[0]) << " message):\n";
    out << std::left << std::setw(16) << "" << std::right;
    const std::vector<int> counts = ThreadCounts();
    for (const int n : counts) out << std::setw(10) << ("N=" + std::to_string(n));
    out << "\n";
    for (const char* name : {"Sign/orvane", "Sign/floor", "Verify/orvane", "Verify/floor"}) {
      const std::string base = std::string("Scaling/") + name + "/";
      const double one = Get(base + "1");
      if (one <= 0) continue;
      out << std::left << std::setw(16) << name << std::right;
      for (const int n : counts) {
        const double t = Get(base + std::to_string(n));
        out << std::setw(10) << std::setprecision(3) << (t > 0 ? one / (n * t) : 0.0);
      }
      out << "\n";
    }
    out.flush();
  }

 private:
  // Gives 0 for a key that was not recorded. Callers take that as "not measured" and have to test
  // for it before dividing.
  double Get(const std::string& key) const {
    const auto it = seconds_.find(key);
    return it == seconds_.end() ? 0.0 : it->second;
  }

  // Seconds per iteration by "name/threads". For batch benchmarks an iteration is a whole batch.
  std::map<std::string, double> seconds_;
};

// Peak resident set size in KiB, as the kernel reports it (VmHWM).
long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Drops the six characters of the label. stol then skips the blanks before the number and
    // stops at the unit after it.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  // Tells the caller that the line was not found, as no real size is negative.
  return -1;
}

int RssCheck(std::ostream& out) {
  constexpr int kCalls = 100'000;
  const Bytes& message = Shared().messages.at(32);
  const Bytes& sig = Shared().signatures.at(32);
  Orvane::Signature signature;
  for (const char* op : {"Verify", "Sign"}) {
    long after_1000 = 0;
    for (int i = 1; i <= kCalls; ++i) {
      const bool ok =
          op[0] == 'S' ? signature.Sign(message, 1).has_value() : signature.Verify(message, sig, 1);
      if (!ok) {
        out << op << " failed at call " << i << "\n";
        return 1;
      }
      if (i == 1000) after_1000 = PeakRssKiB();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    out << op << ": peak RSS after 1,000 calls " << after_1000 << " KiB, after " << kCalls << " calls "
        << PeakRssKiB() << " KiB (getrusage ru_maxrss " << usage.ru_maxrss << " KiB)" << std::endl;
  }
  return 0;
}
}  // namespace
}  // namespace OrvaneBench

int main(int argc, char** argv) {
  // Our own flags first; the rest goes to Google Benchmark. Defaults: medians over 5 repetitions, run
  // in random order across all benchmarks, so that a busy spell of the machine falls on every figure
  // alike rather than on the repetitions of one.
  std::string dump_to = "/dev/null";
  bool rss_check = false;
  std::vector<char*> args = {argv[0]};
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::string min_time = "--benchmark_min_time=0.2";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  args.insert(args.end(), {repetitions.data(), aggregates.data(), min_time.data(), interleaving.data()});
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dump_to=", 10) == 0) {
      dump_to = argv[i] + 10;
    } else if (std::strcmp(argv[i], "--rss_check") == 0) {
      rss_check = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  // The report keeps the original standard output; the library's output goes to `dump_to`.
  std::fflush(stdout);
  const int report_fd = dup(STDOUT_FILENO);
  const int dump_fd = open(dump_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (report_fd < 0 || dump_fd < 0 || dup2(dump_fd, STDOUT_FILENO) < 0) {
    std::perror(dump_to.c_str());
    return 1;
  }
  close(dump_fd);
  __gnu_cxx::stdio_filebuf<char> report_buffer(report_fd, std::ios::out);
  std::ostream report(&report_buffer);

  try {
    OrvaneBench::SetUp();
  } catch (const std::exception& error) {
    report << error.what() << std::endl;
    return 1;
  }
  if (rss_check) return OrvaneBench::RssCheck(report);

  OrvaneBench::Register();
  OrvaneBench::RatioReporter reporter(isatty(report_fd) ? benchmark::ConsoleReporter::OO_ColorTabular
                                           : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  return 0;
}
