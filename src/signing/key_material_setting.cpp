// SPDX-License-Identifier: Apache-2.0
#include "signing/key_material_setting.hpp"

#include <mutex>

#include "signing/embedded_key_material.hpp"

namespace Orvane {

namespace {

// A mutex rather than std::atomic<std::shared_ptr>: GCC 12's atomic load releases its internal lock
// with a relaxed store, which leaves its read of the pointer unordered with a concurrent store (a data
// race that ThreadSanitizer reports). The lock is held only to copy or swap one pointer.
struct Setting {
  std::mutex mutex;
  std::shared_ptr<const KeyMaterial> material;
};

Setting& TheSetting() {
  static Setting setting;
  return setting;
}

void Store(std::shared_ptr<const KeyMaterial> material) {
  Setting& setting = TheSetting();
  {
    const std::lock_guard lock(setting.mutex);
    setting.material.swap(material);
  }
  // The material replaced, if this held its last reference, is released here, outside the lock.
}

// Installs the embedded key material, if the library has any, exactly once and before the setting
// is first read or written, so that an early SetKeyMaterial is never overwritten by it. A failed
// parse (which the build's check rules out) throws and is tried again on the next call.
void InstallEmbeddedKeyMaterialOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::span<const std::uint8_t> embedded = EmbeddedKeyMaterial();
    if (!embedded.empty()) Store(std::make_shared<const KeyMaterial>(KeyMaterial::Parse(embedded)));
  });
}

}  // namespace

void SetKeyMaterial(std::shared_ptr<const KeyMaterial> material) {
  InstallEmbeddedKeyMaterialOnce();
  Store(std::move(material));
}

std::shared_ptr<const KeyMaterial> CurrentKeyMaterial() {
  InstallEmbeddedKeyMaterialOnce();
  Setting& setting = TheSetting();
  const std::lock_guard lock(setting.mutex);
  return setting.material;
}

}  // namespace Orvane
