// SPDX-License-Identifier: Apache-2.0
// The C interface's arguments: pointers and lengths read as C++ values, texts written to caller
// buffers. Faults in the arguments throw InvalidArgument (status.hpp), naming the argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvane/orvane.h>
#include <orvane/signature.hpp>

namespace OrvaneC {

// The bytes at `data`: absent for NULL, which must come with length 0. Throws InvalidArgument naming
// `name` for a NULL pointer with a nonzero length.
std::optional<std::span<const std::uint8_t>> Input(const std::uint8_t* data, std::size_t length,
                                                   const std::string& name);

// Present bytes at `data`; throws InvalidArgument naming `name` when they are absent.
std::span<const std::uint8_t> RequiredInput(const std::uint8_t* data, std::size_t length,
                                            const std::string& name);

// The present text of `length` bytes at `text`; throws InvalidArgument naming `name` when it is absent.
std::string_view RequiredText(const char* text, std::size_t length, const std::string& name);

// A present, nonempty private key at `data`, named `name` ("key1", "key2").
std::span<const std::uint8_t> RequiredKey(const std::uint8_t* data, std::size_t length,
                                          const std::string& name);

// A present 32-byte SHA-256 digest; throws InvalidArgument naming "digest" when absent, and the
// library's ArgumentException (kind kInvalidArgument) for another length.
std::span<const std::uint8_t> RequiredDigest(const std::uint8_t* digest, std::size_t length);

// The passphrase at `passphrase`, viewed in place (never copied). Throws InvalidArgument for an absent
// or empty one.
std::string_view Passphrase(const char* passphrase, std::size_t length);

// Throws InvalidArgument naming `name` when `pointer` is NULL.
void Require(const void* pointer, const char* name);

// Throws InvalidArgument naming `name` for a NULL output buffer with a nonzero size.
void RequireBuffer(const void* buffer, std::size_t size, const char* name);

// Throws InvalidArgument naming "count" when a batch of `count` messages is past ORVANE_MAX_BATCH_COUNT.
void RequireBatchCount(std::size_t count);

// The checks every batch makes before it reads an item: the count (RequireBatchCount), then, unless it
// is 0, each of `arrays` in order, a (pointer, name) pair that must not be NULL.
void RequireBatch(std::size_t count, std::initializer_list<std::pair<const void*, const char*>> arrays);

// The `count` items of a batch whose arrays RequireBatch has checked: data[i] of lengths[i] bytes, each
// present; an absent one throws InvalidArgument naming "name[i]".
std::vector<std::span<const std::uint8_t>> BatchInputs(const std::uint8_t* const* data,
                                                       const std::size_t* lengths, std::size_t count,
                                                       const char* name);
std::vector<std::string_view> BatchTexts(const char* const* texts, const std::size_t* lengths,
                                         std::size_t count, const char* name);

// The `count` (message, signature) pairs of a verifying batch, after RequireBatch on its arrays in this
// order, `results` (where the verdicts go) last; read as BatchInputs reads them ("data[i]",
// "signatures[i]").
std::vector<Orvane::SignedMessage> BatchSignedMessages(const std::uint8_t* const* data,
                                                       const std::size_t* data_lengths,
                                                       const std::uint8_t* const* signatures,
                                                       const std::size_t* signature_lengths,
                                                       std::size_t count, const std::uint8_t* results);

// "name[i]", the name of one element of an array argument.
std::string ItemName(const char* name, std::size_t index);

// Writes `text` and its terminating NUL to `buffer`, or reports the size it needs in `*needed` (when
// not NULL) and returns ORVANE_BUFFER_TOO_SMALL.
orvane_status WriteText(const std::string& text, char* buffer, std::size_t buffer_size, std::size_t* needed);

// Writes `texts` to `buffer` one after another, each followed by a NUL, as WriteText writes one text:
// `*needed` (when not NULL) receives the size they take; nothing is written when they do not fit.
orvane_status WriteTexts(const std::vector<std::string>& texts, char* buffer, std::size_t buffer_size,
                         std::size_t* needed);

}  // namespace OrvaneC
