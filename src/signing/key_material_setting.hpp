// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include <orvane/key_material.hpp>

namespace Orvane {

// The key material installed by SetKeyMaterial (at first the embedded material, if the library was
// built with some), or nullptr when there is none. Each call returns one
// whole material that stays valid for as long as the caller holds it.
std::shared_ptr<const KeyMaterial> CurrentKeyMaterial();

// Takes the current key material once and holds it for the calling thread: while the object lives,
// CurrentKeyMaterial() on this thread returns that same material, whatever other threads install or
// remove meanwhile. A call that checks for material and then signs sees one material from start to end.
// Snapshots nest; each lives on the stack of one call and on one thread.
class KeyMaterialSnapshot {
 public:
  KeyMaterialSnapshot();
  ~KeyMaterialSnapshot();
  KeyMaterialSnapshot(const KeyMaterialSnapshot&) = delete;
  KeyMaterialSnapshot& operator=(const KeyMaterialSnapshot&) = delete;

  // The material held, or nullptr when none was installed.
  const std::shared_ptr<const KeyMaterial>& Material() const noexcept { return material_; }

 private:
  std::shared_ptr<const KeyMaterial> material_;
  const KeyMaterialSnapshot* outer_;
};

}  // namespace Orvane
