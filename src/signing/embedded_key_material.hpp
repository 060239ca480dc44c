// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>

namespace Orvane {

// The bytes of the key material file built into the library (the build option
// ORVANE_KEY_MATERIAL_FILE), checked by the parser when the library was built; empty when none was.
std::span<const std::uint8_t> EmbeddedKeyMaterial();

}  // namespace Orvane
