// Stand-in until the parameter store is built: every parameter keeps its default.
#include "vexlo_chibios/config/config.h"

namespace os::config {
int init(os::stm32::ConfigStorageBackend*) { return 0; }
}  // namespace os::config
