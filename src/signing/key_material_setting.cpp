#include "signing/key_material_setting.hpp"

#include <mutex>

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

}  // namespace

void SetKeyMaterial(std::shared_ptr<const KeyMaterial> material) {
  Setting& setting = TheSetting();
  {
    const std::lock_guard lock(setting.mutex);
    setting.material.swap(material);
  }
  // The material replaced, if this held its last reference, is released here, outside the lock.
}

std::shared_ptr<const KeyMaterial> CurrentKeyMaterial() {
  Setting& setting = TheSetting();
  const std::lock_guard lock(setting.mutex);
  return setting.material;
}

}  // namespace Orvane
