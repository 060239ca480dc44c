// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include <orvane/key_material.hpp>

namespace Orvane {

// The key material installed by SetKeyMaterial (at first the embedded material, if the library was
// built with some), or nullptr when there is none. Each call returns one whole material that stays
// valid for as long as the caller holds it, whatever other threads install or remove meanwhile: a call
// that takes it once when it starts and passes it down works on one material from start to end.
std::shared_ptr<const KeyMaterial> CurrentKeyMaterial();

}  // namespace Orvane
