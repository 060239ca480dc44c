// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include <orvane/key_material.hpp>

namespace Orvane {

// The key material installed by SetKeyMaterial (at first the embedded material, if the library was
// built with some), or nullptr when there is none. Each call returns one
// whole material that stays valid for as long as the caller holds it.
std::shared_ptr<const KeyMaterial> CurrentKeyMaterial();

}  // namespace Orvane
