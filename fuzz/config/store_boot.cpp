// The store freezes once per boot, and each fuzz input needs a boot of its own. Compiled into this
// file, the store's state is within reach and reboot_store() resets it; the store's source is
// compiled nowhere else in the fuzz targets.
#include "vexlo_chibios/config/config.cpp"

#include "store_boot.h"

namespace fuzz {

void reboot_store() {
  _frozen = false;
  g_storage = nullptr;
  g_backup = nullptr;
  _layout_hash = 0;
  _modification_cnt = 0;
  resetToDefaults();
}

}  // namespace fuzz
