// What a simulated board's instruments may see of the application: the motor trace, the pole check,
// the LED report and the boot-loader's stand-in read it from the simulator's own context, without a
// lock. The application provides these functions in its host build; a board image has no
// instruments and no use for them.
#pragma once

#include <cstdint>

// The commutation period of the running motor in units of 100 ns, 0 while the commutation control
// is idle.
uint32_t observed_comm_period_hnsec();
// The speed the application reports (stat, the bus) for a commutation period in units of 100 ns.
unsigned observed_rpm(uint32_t comm_period_hnsec);
// The commutation control's state, as the application numbers it.
int observed_commutation_state();
// The application's control mode (0 duty cycle, 1 speed) and the speed it asks for in RPM (0 in
// duty-cycle mode).
int observed_control_mode();
unsigned observed_commanded_rpm();
// Whether the zero crossing of the commutation step in progress has been found.
bool observed_zero_crossing_found();
// The application's number of the step that drives phase positive against phase negative (phases
// 0..2), -1 when no step does.
int observed_commutation_step(int positive, int negative);
// The slot of the LED layer that shows this colour (the top layer, when it holds it), -1 when none
// does (the colour came from the emergency override).
int observed_led_layer(uint32_t rgb);

// An update request the application left for the boot-loader in the retained RAM.
struct ObservedUpdateRequest {
  uint32_t can_bus_speed;  // bit/s
  uint8_t node_id;
  uint8_t server_node_id;
  char path[257];  // terminated
};
enum class ObservedRecord {
  none,
  rejected,
  taken
};
// Takes the request as the boot-loader does (the record is cleared): taken, with request filled;
// rejected when the region holds a record whose check fails; none when the region is blank.
ObservedRecord observed_take_update_request(ObservedUpdateRequest& request);
