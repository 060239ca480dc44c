// SPDX-License-Identifier: Apache-2.0
#include "jose/material_public_keys.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <orvane/errors.hpp>

#include "signing/key_loader.hpp"

namespace Orvane {

namespace {

// A few materials at once: a host may switch between some; more than that is reloaded.
constexpr std::size_t kMaterialsKept = 4;

struct Entry {
  std::weak_ptr<const KeyMaterial> material;
  const KeyMaterial* address = nullptr;
  std::array<std::optional<PublicKey>, 2> keys;
};

std::mutex cache_mutex;
std::vector<Entry> cache;

PublicKey Load(const KeyMaterial& material, std::int32_t key_no) {
  const std::string key = "key " + std::to_string(key_no);
  try {
    const PublicKeyPart part = LoadPublicKeyPart(material, key_no);
    return PublicKey::FromComponents(part.modulus, part.exponent);
  } catch (const ArgumentException& error) {
    // A public part that PublicKey refuses is the material's fault, not the caller's.
    const ArgumentErrorKind kind = error.Kind() == ArgumentErrorKind::kInvalidArgument
                                       ? ArgumentErrorKind::kMalformedKeyMaterial
                                       : error.Kind();
    throw ArgumentException(error.ParamName(), key + " cannot be loaded: " + error.what(), kind);
  } catch (const CryptographicException& error) {
    throw CryptographicException(key + " cannot be loaded: " + error.what());
  }
}

}  // namespace

PublicKey MaterialPublicKeys::Get(const std::shared_ptr<const KeyMaterial>& material, std::int32_t key_no) {
  const auto slot = static_cast<std::size_t>(key_no - 1);
  {
    const std::lock_guard lock(cache_mutex);
    for (const Entry& entry : cache) {
      // The address alone could be a new material where a freed one was; the live pointer is not.
      if (entry.address == material.get() && entry.material.lock() == material && entry.keys[slot])
        return *entry.keys[slot];
    }
  }
  PublicKey key = Load(*material, key_no);  // outside the lock: a load takes a while

  const std::lock_guard lock(cache_mutex);
  std::erase_if(cache, [](const Entry& entry) { return entry.material.expired(); });
  auto entry =
      std::find_if(cache.begin(), cache.end(), [&](const Entry& e) { return e.address == material.get(); });
  if (entry == cache.end()) {
    if (cache.size() == kMaterialsKept) cache.erase(cache.begin());
    entry = cache.insert(cache.end(), Entry{material, material.get(), {}});
  }
  entry->keys[slot] = key;
  return key;
}

}  // namespace Orvane
