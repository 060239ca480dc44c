#include "signing/key_material_setting.hpp"

#include <atomic>
#include <mutex>

#include "signing/embedded_key_material.hpp"

namespace Orvane {

namespace {

std::atomic<std::shared_ptr<const KeyMaterial>>& Setting() {
  static std::atomic<std::shared_ptr<const KeyMaterial>> setting;
  return setting;
}

// Installs the embedded key material, if the library has any, exactly once and before the setting
// is first read or written, so that an early SetKeyMaterial is never overwritten by it. A failed
// parse (which the build's check rules out) throws and is tried again on the next call.
void InstallEmbeddedKeyMaterialOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::span<const std::uint8_t> embedded = EmbeddedKeyMaterial();
    if (!embedded.empty()) Setting().store(std::make_shared<const KeyMaterial>(KeyMaterial::Parse(embedded)));
  });
}

}  // namespace

void SetKeyMaterial(std::shared_ptr<const KeyMaterial> material) {
  InstallEmbeddedKeyMaterialOnce();
  Setting().store(std::move(material));
}

std::shared_ptr<const KeyMaterial> CurrentKeyMaterial() {
  InstallEmbeddedKeyMaterialOnce();
  return Setting().load();
}

}  // namespace Orvane
