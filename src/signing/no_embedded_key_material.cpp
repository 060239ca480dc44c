// SPDX-License-Identifier: Apache-2.0
// The library built without key material of its own: the host installs it with SetKeyMaterial.

#include "signing/embedded_key_material.hpp"

namespace Orvane {

std::span<const std::uint8_t> EmbeddedKeyMaterial() { return {}; }

}  // namespace Orvane
