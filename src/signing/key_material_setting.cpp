#include "signing/key_material_setting.hpp"

#include <mutex>

namespace Orvane {

namespace {

// A mutex rather than std::atomic<std::shared_ptr>: libstdc++ 12 releases that type's internal lock
// with relaxed ordering after a load, which is a data race that ThreadSanitizer reports. The lock
// is held only to copy or swap one pointer.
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
    const std::lock_guard<std::mutex> lock(setting.mutex);
    setting.material.swap(material);
  }
  // The material replaced here, if this held its last reference, is released outside the lock.
}

std::shared_ptr<const KeyMaterial> CurrentKeyMaterial() {
  Setting& setting = TheSetting();
  const std::lock_guard<std::mutex> lock(setting.mutex);
  return setting.material;
}

}  // namespace Orvane
