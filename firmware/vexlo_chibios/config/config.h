// Persistent parameter store.
#pragma once

namespace os::stm32 {
class ConfigStorageBackend;
}

namespace os::config {
// Loads the parameters from the storage; negative on failure.
int init(os::stm32::ConfigStorageBackend* storage);
}  // namespace os::config
