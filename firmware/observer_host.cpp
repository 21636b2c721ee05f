// What the simulator's instruments see of the firmware (host build only): the commutation
// control's figures as the speed report makes them, the step numbers of the forward table, and the
// LED layers, read without a lock; and the update request as the boot-loader takes it.
#include <cstring>

#include "board/led.h"
#include "bootloader_interface.h"
#include "motor/motor.h"
#include "motor/realtime/api.h"
#include "motor/realtime/pwm.h"
#include "platform/observer.h"

uint32_t observed_comm_period_hnsec() { return motor_rtctl_get_comm_period_hnsec(); }

unsigned observed_rpm(uint32_t comm_period_hnsec) { return comm_period_to_rpm(comm_period_hnsec); }

int observed_commutation_state() { return static_cast<int>(motor_rtctl_get_state()); }

int observed_control_mode() { return static_cast<int>(motor_peek_control_mode()); }

unsigned observed_commanded_rpm() { return motor_peek_rpm_setpoint(); }

bool observed_zero_crossing_found() { return motor_rtctl_is_zc_found(); }

int observed_commutation_step(int positive, int negative) {
  for (int i = 0; i < MOTOR_NUM_COMMUTATION_STEPS; i++) {
    if (COMMUTATION_TABLE_FORWARD[i].positive == positive && COMMUTATION_TABLE_FORWARD[i].negative == negative) return i;
  }
  return -1;
}

int observed_led_layer(uint32_t rgb) {
  for (int slot = static_cast<int>(board::LEDOverlay::MAX_LAYERS) - 1; slot >= 0; slot--) {
    const board::LEDOverlay* layer = board::LEDOverlay::layer_at(static_cast<unsigned>(slot));
    if (layer != nullptr) return layer->color == rgb ? slot : -1;
  }
  return -1;
}

namespace {

bool region_is_blank(const uint8_t* region, size_t size) {
  for (size_t i = 0; i < size; i++) {
    if (region[i] != 0) return false;
  }
  return true;
}

}  // namespace

ObservedRecord observed_take_update_request(ObservedUpdateRequest& request) {
  uint8_t* region = getAppSharedStructLocation();
  const bool blank = region_is_blank(region, sizeof(AppShared) + CRC64::Size);
  const std::optional<AppShared> taken = VolatileStorage<AppShared>(region).take();
  if (!taken.has_value()) return blank ? ObservedRecord::none : ObservedRecord::rejected;
  static_assert(sizeof request.path == sizeof taken->uavcan_file_name + 1);
  request.can_bus_speed = taken->can_bus_speed;
  request.node_id = taken->uavcan_node_id;
  request.server_node_id = taken->uavcan_fw_server_node_id;
  std::memcpy(request.path, taken->uavcan_file_name, sizeof taken->uavcan_file_name);
  request.path[sizeof taken->uavcan_file_name] = '\0';
  return ObservedRecord::taken;
}
