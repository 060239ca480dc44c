// SPDX-License-Identifier: Apache-2.0
#include "c_api/arguments.hpp"

#include <algorithm>

#include "c_api/status.hpp"
#include "signing/loaded_key.hpp"

namespace OrvaneC {

// Absent and empty are kept apart: NULL with length 0 gives nullopt, while a non-NULL pointer with
// length 0 gives a present, empty span. The span views the caller's memory.
std::optional<std::span<const std::uint8_t>> Input(const std::uint8_t* data, std::size_t length,
                                                   const std::string& name) {
  if (data == nullptr) {
    if (length != 0) throw InvalidArgument(name, "NULL with length " + std::to_string(length));
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(data, length);
}

// Input has already refused NULL with a nonzero length, with the length in its message, so what is
// left to refuse here is NULL with length 0. A present, empty span passes.
std::span<const std::uint8_t> RequiredInput(const std::uint8_t* data, std::size_t length,
                                            const std::string& name) {
  const auto input = Input(data, length, name);
  if (!input) throw InvalidArgument(name, "must not be absent");
  return *input;
}

// Goes through RequiredInput so that text and bytes follow the same rules. The view is as long as
// `length` says, with no search for a NUL, and the encoding is not checked here.
std::string_view RequiredText(const char* text, std::size_t length, const std::string& name) {
  const auto bytes = RequiredInput(reinterpret_cast<const std::uint8_t*>(text), length, name);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> RequiredKey(const std::uint8_t* data, std::size_t length,
                                          const std::string& name) {
  const auto key = RequiredInput(data, length, name);
  // A non-NULL pointer with length 0 passes RequiredInput, so emptiness needs its own test.
  if (key.empty()) throw InvalidArgument(name, "must not be empty");
  return key;
}

std::span<const std::uint8_t> RequiredDigest(const std::uint8_t* digest, std::size_t length) {
  const auto input = RequiredInput(digest, length, "digest");
  Orvane::CheckDigestLength(Orvane::HashAlgorithm::kSha256, input);  // in the library's words
  return input;
}

std::string_view Passphrase(const char* passphrase, std::size_t length) {
  // The pointer is tested first, so NULL is reported as absent whatever the length. Neither
  // message carries the passphrase or its length.
  if (passphrase == nullptr) throw InvalidArgument("passphrase", "must not be absent");
  if (length == 0) throw InvalidArgument("passphrase", "must not be empty");
  return {passphrase, length};
}

void Require(const void* pointer, const char* name) {
  if (pointer == nullptr) throw InvalidArgument(name, "must not be absent");
}

// NULL with size 0 passes, which lets a caller ask for the needed size before allocating a buffer.
void RequireBuffer(const void* buffer, std::size_t size, const char* name) {
  if (buffer == nullptr && size != 0) throw InvalidArgument(name, "NULL with size " + std::to_string(size));
}

void RequireBatchCount(std::size_t count) {
  if (count > ORVANE_MAX_BATCH_COUNT) {
    throw InvalidArgument("count", std::to_string(count) + " messages; a batch holds at most " +
                                       std::to_string(ORVANE_MAX_BATCH_COUNT));
  }
}

void RequireBatch(std::size_t count, std::initializer_list<std::pair<const void*, const char*>> arrays) {
  RequireBatchCount(count);
  // An empty batch may come with NULL arrays. For a larger one the first NULL in the list's order
  // is the one named, so the order of `arrays` decides the message.
  if (count == 0) return;
  for (const auto& [array, name] : arrays) Require(array, name);
}

std::string ItemName(const char* name, std::size_t index) {
  return std::string(name) + "[" + std::to_string(index) + "]";
}

// Reads data[i] and lengths[i] without testing the arrays themselves, hence RequireBatch must come
// first. The first absent item stops the loop, named for instance "payloads[2]"; an empty item is
// kept. The results are views, so the caller's memory must outlive them.
std::vector<std::span<const std::uint8_t>> BatchInputs(const std::uint8_t* const* data,
                                                       const std::size_t* lengths, std::size_t count,
                                                       const char* name) {
  std::vector<std::span<const std::uint8_t>> inputs;
  inputs.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    inputs.push_back(RequiredInput(data[i], lengths[i], ItemName(name, i)));
  return inputs;
}

std::vector<std::string_view> BatchTexts(const char* const* texts, const std::size_t* lengths,
                                         std::size_t count, const char* name) {
  std::vector<std::string_view> views;
  views.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    views.push_back(RequiredText(texts[i], lengths[i], ItemName(name, i)));
  return views;
}

std::vector<Orvane::SignedMessage> BatchSignedMessages(const std::uint8_t* const* data,
                                                       const std::size_t* data_lengths,
                                                       const std::uint8_t* const* signatures,
                                                       const std::size_t* signature_lengths,
                                                       std::size_t count, const std::uint8_t* results) {
  RequireBatch(count, {{data, "data"},
                       {data_lengths, "data_lengths"},
                       {signatures, "signatures"},
                       {signature_lengths, "signature_lengths"},
                       {results, "results"}});
  std::vector<Orvane::SignedMessage> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Braced initializers are evaluated left to right, so when both halves of a pair are absent it
    // is "data[i]" that gets named.
    items.push_back({RequiredInput(data[i], data_lengths[i], ItemName("data", i)),
                     RequiredInput(signatures[i], signature_lengths[i], ItemName("signatures", i))});
  }
  return items;
}

orvane_status WriteText(const std::string& text, char* buffer, std::size_t buffer_size, std::size_t* needed) {
  // Refused before `*needed` is touched, so the caller's variable keeps its old value in this
  // case.
  if (buffer == nullptr && buffer_size != 0)
    return Fail(ORVANE_INVALID_ARGUMENT, "buffer: NULL with size " + std::to_string(buffer_size));
  const std::size_t size = text.size() + 1;
  // Set before the fit is tested, so it is filled in on success as well as for a buffer that is
  // too small. "abc" needs 4 bytes: a size of 4 succeeds, a size of 3 fails with nothing written.
  if (needed != nullptr) *needed = size;
  // A NULL buffer here has size 0, so it is too small; saying so lets the analyzer see it too.
  if (buffer_size < size || buffer == nullptr) {
    return Fail(ORVANE_BUFFER_TOO_SMALL,
                "buffer: " + std::to_string(buffer_size) + " bytes; the text needs " + std::to_string(size));
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = '\0';
  return ORVANE_OK;
}

orvane_status WriteTexts(const std::vector<std::string>& texts, char* buffer, std::size_t buffer_size,
                         std::size_t* needed) {
  if (buffer == nullptr && buffer_size != 0)
    return Fail(ORVANE_INVALID_ARGUMENT, "buffer: NULL with size " + std::to_string(buffer_size));
  std::size_t size = 0;
  // Each text counts its own NUL: "ab" and "c" take 3 + 2 = 5 bytes.
  for (const std::string& text : texts) size += text.size() + 1;
  if (needed != nullptr) *needed = size;
  // Each text adds at least its NUL, so a size of 0 means an empty list. It succeeds even with a
  // NULL buffer, which the next test would call too small.
  if (size == 0) return ORVANE_OK;
  if (buffer_size < size || buffer == nullptr) {
    return Fail(ORVANE_BUFFER_TOO_SMALL,
                "buffer: " + std::to_string(buffer_size) + " bytes; the texts need " + std::to_string(size));
  }
  for (const std::string& text : texts) {
    // std::copy returns the position after the last byte written. The NUL goes there, and the next
    // text starts one past it.
    buffer = std::copy(text.begin(), text.end(), buffer);
    *buffer++ = '\0';
  }
  return ORVANE_OK;
}

}  // namespace OrvaneC
