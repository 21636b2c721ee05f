// Motor control: one setpoint (a duty cycle or a speed) with a time to live, turned into the duty
// cycle of the commutation control by the "motor" thread under a speed, a current and a
// rate-of-change limit; restarts after unexpected stops until the motor is blocked; beeps.
//
// Every function that reads or changes the control state takes the module's recursive mutex, so a
// caller may wait for up to one control cycle (about 20 ms when a stop prints its report). Thread
// context only, except motor_emergency. None of them is for the motor interrupts.
#pragma once

#include <cstdint>

namespace node::state {
struct State;
}

enum motor_control_mode {
  MOTOR_CONTROL_MODE_OPENLOOP = 0,
  MOTOR_CONTROL_MODE_RPM = 1,
};

enum motor_limit_mask {
  MOTOR_LIMIT_RPM = 1,
  MOTOR_LIMIT_CURRENT = 2,
  MOTOR_LIMIT_ACCEL = 4,
  MOTOR_LIMIT_REVERSE_ROTATION = 8,  // a start waits: the rotor turns against the commanded direction
};

// Called, with the motor mutex held, on every expected stop (time to live expired, zero setpoint,
// motor_stop), with its own state pointer. The mutex is recursive: it may call this module.
class IStateAwareHandler {
 public:
  node::state::State* state = nullptr;

  explicit IStateAwareHandler(node::state::State* node_state = nullptr) : state(node_state) {}
  virtual ~IStateAwareHandler() = default;
  virtual void operator()(node::state::State* node_state) = 0;
};

// Initialises the commutation control and the filters, reads the parameters and starts the control
// thread. Returns 0, the negative watchdog id, the commutation control's error, or -1 when the input
// voltage is outside 4 to 62 V.
int motor_init(float current_shunt_resistance);

// Expected stop: clears the setpoints and calls the expected-stop handler.
void motor_stop();

// Open-loop setpoint, clamped to [0, 1]; 0 also unblocks the motor. Wakes the control thread.
void motor_set_duty_cycle(float duty_cycle, int ttl_ms);
// Closed-loop setpoint, at most the speed limit; 0 also unblocks the motor. Wakes the control thread.
void motor_set_rpm(unsigned rpm, int ttl_ms);

float motor_get_duty_cycle();  // last duty cycle commanded, -1 to 1; 0 when idle
unsigned motor_get_rpm();      // mechanical RPM from the commutation period; 0 when idle
bool motor_is_running();
bool motor_is_idle();
bool motor_is_blocked();     // too many unexpected stops; a zero setpoint clears it
int motor_get_limit_mask();  // motor_limit_mask bits active in the last control cycle

// Filtered input voltage (V) and current (A, zero offset removed); a null output is skipped.
void motor_get_input_voltage_current(float* out_voltage, float* out_current);

// Ends the start-up phase; a second call halts. Until then a start fails at once, which counts as
// an unexpected stop.
void motor_confirm_initialization();

uint64_t motor_get_zc_failures_since_start();  // no lock

// The control mode in force and the speed it asks for (RPM in speed mode, 0 in duty-cycle mode),
// read without the mutex (one aligned load each), for observers that must not block.
motor_control_mode motor_peek_control_mode();
unsigned motor_peek_rpm_setpoint();

// Result of the tests below while motor_init has not yet succeeded. Until then (the console runs
// earlier) the setpoint, stop, beep and console-command entries do nothing and the speed reads 0.
constexpr int MOTOR_NOT_READY = -1;

// Power-stage self-test, repeated once when the first result is positive; 0 means passed.
int motor_test_hardware();
// 0 when a motor is connected.
int motor_test_motor();

// Queues a beep for the next control cycle; ignored unless the motor is idle. Lasts at most 100 ms.
void motor_beep(int frequency, int duration_msec);

void motor_print_debug_info();

// Switches the power stage off at once, without locks; for the halt path (interrupts disabled).
void motor_emergency();

// Bench commands on the bare power stage; refused while the motor runs.
void motor_execute_cli_command(int argc, const char* argv[]);

// Replaces the expected-stop handler (no lock; the pointer is read by the stopping thread).
void motor_set_current_ttl_expiry_handler(IStateAwareHandler* handler);

// Mechanical RPM of a commutation period in hnsec (0 gives 0).
unsigned comm_period_to_rpm(uint32_t comm_period);
