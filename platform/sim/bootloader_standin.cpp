// The boot-loader's part in the simulator: before the application starts, it takes the shared
// record an update request left in the retained RAM, checks its CRC, reports the request and starts
// the application again (the simulator has no image to fetch).
#include <cstdio>

#include "board_sim.h"
#include "platform/observer.h"

namespace {

void take_update_request() {
  ObservedUpdateRequest request{};
  const ObservedRecord record = observed_take_update_request(request);
  if (record == ObservedRecord::rejected) fprintf(stderr, "torvin-sim: boot-loader: shared record rejected (CRC mismatch)\n");
  if (record != ObservedRecord::taken) return;
  fprintf(stderr,
          "torvin-sim: boot-loader: update requested: bus speed %u bit/s, node ID %u, server node ID %u, path \"%s\"; "
          "starting the application\n",
          static_cast<unsigned>(request.can_bus_speed), request.node_id, request.server_node_id, request.path);
}
SIM_START_HOOK(take_update_request);

}  // namespace
