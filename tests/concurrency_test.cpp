// SPDX-License-Identifier: Apache-2.0
// Sign and Verify from many threads while the key material is being replaced or removed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <orvane/orvane.h>

#include "test_support.hpp"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace Orvane::testing {
namespace {

// Each call is a full key load (about 0.4 ms of CPU): 16 workers of 300 calls take about 2 s on two
// cores, with ThreadSanitizer too, since OpenSSL itself is not instrumented. Valgrind runs one thread
// at a time about a hundred times slower, and is there for memory errors rather than interleavings,
// so under it each worker makes 20 calls.
constexpr int kThreads = 16;
int CallsPerThread() {
#if __has_include(<valgrind/valgrind.h>)
  if (RUNNING_ON_VALGRIND) return 20;
#endif
  return 300;
}

struct Expected {
  std::vector<std::string> messages;
  std::vector<std::uint8_t> signatures[2][4];  // [key_no - 1][message]
};

TEST(ConcurrencyTest, CallsSeeWholeKeyMaterialAndWriteWholeLines) {
  const std::vector<std::uint8_t> keys[2] = {TestKey1(), TestKey2()};
  Expected expected;
  expected.messages = {"", "first message", "second message", std::string(5000, 'x')};
  for (int k = 0; k < 2; ++k) {
    for (std::size_t m = 0; m < expected.messages.size(); ++m)
      expected.signatures[k][m] = OpenSslSign(keys[k], Bytes(expected.messages[m]));
  }

  // Two materials with the same keys under different AES keys, IVs and masks: a call that mixed
  // the words of one with a record of the other would decrypt garbage.
  const auto first = std::make_shared<const KeyMaterial>(WrapKeyMaterial(keys[0], keys[1]));
  const auto second = std::make_shared<const KeyMaterial>(
      MaterialFromPlainRecords(PlainRecord(keys[0]), PlainRecord(keys[1])));
  ASSERT_NE(first->wrapped_words, second->wrapped_words);
  SetKeyMaterial(first);

  // The only lines a key load may write: the dumps of the two keys.
  std::set<std::string> dump_lines;
  for (const int key_no : {1, 2}) {
    Signature s;
    for (const std::string& line : Lines(CapturedStdout([&] { s.Sign(Bytes("dump"), key_no); }))) {
      dump_lines.insert(line);
    }
  }

  const int calls_per_thread = CallsPerThread();
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::atomic<int> failures{0};
  const std::string out = CapturedStdout([&] {
    std::thread swapper([&] {
      while (!done.load()) {
        SetKeyMaterial(swaps.load() % 2 == 0 ? second : first);
        swaps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        Signature s;
        for (int i = 0; i < calls_per_thread; ++i) {
          const int key_no = 1 + (t + i) % 2;
          const std::size_t m = static_cast<std::size_t>(i / 2 + t) % expected.messages.size();
          const auto message = Bytes(expected.messages[m]);
          const auto& good = expected.signatures[key_no - 1][m];
          bool ok = false;
          try {
            switch (i % 3) {
              case 0:
                ok = s.Sign(message, key_no) == good;
                break;
              case 1:
                ok = s.Verify(message, good, key_no);
                break;
              default:  // the other key's signature
                ok = !s.Verify(message, expected.signatures[2 - key_no][m], key_no);
                break;
            }
          } catch (const std::exception&) {
            // A torn setting shows as a record that does not decrypt or load.
          }
          if (!ok) failures.fetch_add(1);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    done.store(true);
    swapper.join();
  });
  SetKeyMaterial(nullptr);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(swaps.load(), 10) << "the material must change while the calls run";
  const std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * calls_per_thread) * 19u)
      << "each call loads one key and writes 19 lines";
  std::size_t torn = 0;
  for (const std::string& line : lines) torn += dump_lines.count(line) == 0 ? 1 : 0;
  EXPECT_EQ(torn, 0u) << "lines that are not whole dump lines";
}

// The C interface while another thread keeps removing and reinstalling the material: a call sees one
// material from start to end, so its answer is a right signature or verdict, or ORVANE_NO_KEY, never
// a signing or verification failure.
TEST(ConcurrencyTest, CCallsWhileTheMaterialIsClearedAnswerOkOrNoKey) {
  const std::vector<std::uint8_t> key1 = TestKey1();
  const auto material = std::make_shared<const KeyMaterial>(WrapKeyMaterial(key1, TestKey2()));
  const auto message = Bytes("cleared while signing");
  const std::vector<std::uint8_t> good = OpenSslSign(key1, message);
  const std::uint8_t* const data[] = {message.data(), message.data()};
  const std::size_t lengths[] = {message.size(), message.size()};
  const std::uint8_t* const sigs[] = {good.data(), good.data()};
  const std::size_t sig_lengths[] = {good.size(), good.size()};
  SetKeyMaterial(material);

  constexpr int kWorkers = 14;
  const int calls_per_thread = CallsPerThread();
  const int clears_wanted = calls_per_thread < 300 ? 20 : 1000;  // fewer under valgrind
  std::atomic<bool> done{false};
  std::atomic<int> clears{0};
  std::atomic<int> calls{0};
  std::atomic<int> no_key{0};
  std::atomic<int> wrong{0};
  CapturedStdout([&] {
    std::thread clearer([&] {
      while (!done.load()) {
        // Many short gaps: the fault showed when a gap fell between a call's check and its load.
        orvane_clear_key_material();
        std::this_thread::yield();
        SetKeyMaterial(material);
        clears.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t) {
      workers.emplace_back([&, t] {
        // At least so many calls each, and on until the material has come and gone often enough: a
        // loaded machine may leave the clearing thread waiting for a core.
        for (int i = 0; i < calls_per_thread || clears.load() < clears_wanted; ++i) {
          std::uint8_t out[2 * ORVANE_SIGNATURE_SIZE] = {};  // written only on ORVANE_OK
          std::uint8_t results[2] = {0, 0};
          orvane_status status = ORVANE_OK;
          bool right = false;
          switch ((t + i) % 4) {
            case 0:
              status = orvane_sign(message.data(), message.size(), 1, out, ORVANE_SIGNATURE_SIZE);
              right = std::equal(good.begin(), good.end(), out);
              break;
            case 1:
              status = orvane_verify(message.data(), message.size(), good.data(), good.size(), 1);
              right = true;
              break;
            case 2:
              status = orvane_sign_batch(data, lengths, 2, 1, out, sizeof out);
              right = std::equal(good.begin(), good.end(), out + ORVANE_SIGNATURE_SIZE);
              break;
            default:
              status = orvane_verify_batch(data, lengths, sigs, sig_lengths, 2, 1, results);
              right = results[0] == 1 && results[1] == 1;
              break;
          }
          calls.fetch_add(1);
          if (status == ORVANE_NO_KEY) {
            no_key.fetch_add(1);
          } else if (status != ORVANE_OK || !right) {
            wrong.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    done.store(true);
    clearer.join();
  });
  SetKeyMaterial(nullptr);

  EXPECT_EQ(wrong.load(), 0) << "answers other than a right ORVANE_OK or ORVANE_NO_KEY";
  EXPECT_GE(clears.load(), clears_wanted) << "the material must come and go while the calls run";
  EXPECT_GT(no_key.load(), 0) << "some calls must have found no material";
  EXPECT_LT(no_key.load(), calls.load()) << "and some must have found it";
}

}  // namespace
}  // namespace Orvane::testing
