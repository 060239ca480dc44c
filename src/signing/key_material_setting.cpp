#include "signing/key_material_setting.hpp"

#include <atomic>

namespace Orvane {

namespace {

std::atomic<std::shared_ptr<const KeyMaterial>>& Setting() {
  static std::atomic<std::shared_ptr<const KeyMaterial>> setting;
  return setting;
}

}  // namespace

void SetKeyMaterial(std::shared_ptr<const KeyMaterial> material) { Setting().store(std::move(material)); }

std::shared_ptr<const KeyMaterial> CurrentKeyMaterial() { return Setting().load(); }

}  // namespace Orvane
