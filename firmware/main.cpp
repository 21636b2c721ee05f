// Start-up sequence and the supervision loop.
#include "board/board.h"
#include "board/led.h"
#include "console.h"
#include "motor/motor.h"
#include "motor/realtime/adc.h"
#include "node/uavcan_thread.h"
#include "platform/kernel.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

// Milliseconds. The loop below resets the watchdog about once a second, but nothing in main() does
// so earlier, so the start-up steps after board::init() must fit into these 10 s too.
constexpr unsigned WATCHDOG_TIMEOUT = 10000;
// At file scope because the destructor unregisters the layer.
board::LEDOverlay led_ctl;

void print_adc_readings() {
  const motor_adc_sample sample = motor_adc_get_last_sample();
  printf("Here is the current and voltage readings from the ADC:\n");
  printf("Current: %f, (raw is %d)\n", static_cast<double>(motor_adc_convert_input_current(sample.input_current)), sample.input_current);
  printf("Voltage: %f, (raw is %d)\n", static_cast<double>(motor_adc_convert_input_voltage(sample.input_voltage)), sample.input_voltage);
  for (int i = 0; i < 3; i++) printf("Phase %d value: %d\n", i, sample.phase_values[i]);
}

}  // namespace

int main() {
  auto watchdog = board::init(WATCHDOG_TIMEOUT);
  led_ctl.set(board::LEDColor::PALE_WHITE);
  chThdSleep(MS2ST(300));

  console_init();

  const int motor_init_res = motor_init(board::get_current_shunt_resistance());
  // Only a negative result is fatal here, whereas any nonzero result of the hardware test below
  // is.
  if (motor_init_res < 0) board::die(motor_init_res);

  const int test_res = motor_test_hardware();
  if (test_res != 0) board::die(test_res);

  chThdSetPriority(NORMALPRIO);
  motor_confirm_initialization();
  printf("\n\n\n\nBooted\n");

  uavcan_node_1_0::init();

  // A reboot request is noticed only between passes, so it can wait for the one-second sleep to
  // end.
  while (!os::isRebootRequested()) {
    watchdog.reset();
    print_adc_readings();
    led_ctl.set(motor_is_blocked() ? board::LEDColor::YELLOW : board::LEDColor::DARK_GREEN);
    chThdSleep(S2ST(1));
  }

  chThdSleep(MS2ST(100));
  // The motor is stopped before the reset, while the firmware still controls it.
  motor_stop();
  board::reboot();
}
