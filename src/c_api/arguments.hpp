// SPDX-License-Identifier: Apache-2.0
// The C interface's arguments: pointers and lengths read as C++ values, texts written to caller
// buffers. Faults in the arguments throw InvalidArgument (status.hpp), naming the argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <orvane/orvane.h>

namespace OrvaneC {

// The bytes at `data`: absent for NULL, which must come with length 0. Throws InvalidArgument naming
// `name` for a NULL pointer with a nonzero length.
std::optional<std::span<const std::uint8_t>> Input(const std::uint8_t* data, std::size_t length,
                                                   const std::string& name);

// Present bytes at `data`; throws InvalidArgument naming `name` when they are absent.
std::span<const std::uint8_t> RequiredInput(const std::uint8_t* data, std::size_t length,
                                            const std::string& name);

// A present, nonempty private key at `data`, named `name` ("key1", "key2").
std::span<const std::uint8_t> RequiredKey(const std::uint8_t* data, std::size_t length,
                                          const std::string& name);

// A present 32-byte SHA-256 digest; throws InvalidArgument naming "digest" otherwise.
std::span<const std::uint8_t> RequiredDigest(const std::uint8_t* digest, std::size_t length);

// The passphrase at `passphrase`, viewed in place (never copied). Throws InvalidArgument for an absent
// or empty one.
std::string_view Passphrase(const char* passphrase, std::size_t length);

// Throws InvalidArgument naming `name` when `pointer` is NULL.
void Require(const void* pointer, const char* name);

// Throws InvalidArgument naming "count" when a batch of `count` messages is past ORVANE_MAX_BATCH_COUNT.
void RequireBatchCount(std::size_t count);

// "name[i]", the name of one element of an array argument.
std::string ItemName(const char* name, std::size_t index);

// Writes `text` and its terminating NUL to `buffer`, or reports the size it needs in `*needed` (when
// not NULL) and returns ORVANE_BUFFER_TOO_SMALL.
orvane_status WriteText(const std::string& text, char* buffer, std::size_t buffer_size, std::size_t* needed);

}  // namespace OrvaneC
