// Motor control interface.
#pragma once

int motor_init(float current_shunt_resistance);  // negative on failure
int motor_test_hardware();                        // 0 when the power stage passed its self-test
void motor_confirm_initialization();
bool motor_is_blocked();
void motor_stop();
// Switches the power stage off at once, without locks; for the halt path.
void motor_emergency();
