// Stand-in until the motor control is built: a motor that initialises, passes its self-test and
// never turns.
#include "motor/motor.h"

int motor_init(float) { return 0; }
int motor_test_hardware() { return 0; }
void motor_confirm_initialization() {}
bool motor_is_blocked() { return false; }
void motor_stop() {}
void motor_emergency() {}
