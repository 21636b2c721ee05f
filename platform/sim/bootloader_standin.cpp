// The boot-loader's part in the simulator: before the application starts, it takes the shared
// record an update request left in the retained RAM, checks its CRC, reports the request and starts
// the application again (the simulator has no image to fetch).
#include <cstdio>
#include <cstring>

#include "board_sim.h"
#include "bootloader_interface.h"

namespace {

bool region_is_blank(const uint8_t* region, size_t size) {
  for (size_t i = 0; i < size; i++) {
    if (region[i] != 0) return false;
  }
  return true;
}

void take_update_request() {
  uint8_t* region = getAppSharedStructLocation();
  const bool blank = region_is_blank(region, sizeof(AppShared) + CRC64::Size);
  const std::optional<AppShared> request = VolatileStorage<AppShared>(region).take();
  if (!request.has_value()) {
    if (!blank) fprintf(stderr, "torvin-sim: boot-loader: shared record rejected (CRC mismatch)\n");
    return;
  }
  char path[sizeof request->uavcan_file_name + 1] = {};
  std::memcpy(path, request->uavcan_file_name, sizeof request->uavcan_file_name);
  fprintf(stderr,
          "torvin-sim: boot-loader: update requested: bus speed %u bit/s, node ID %u, server node ID %u, path \"%s\"; "
          "starting the application\n",
          static_cast<unsigned>(request->can_bus_speed), request->uavcan_node_id, request->uavcan_fw_server_node_id, path);
}
SIM_START_HOOK(take_update_request);

}  // namespace
