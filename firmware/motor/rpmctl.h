// Speed controller of the closed-loop mode: a PID step from an RPM error to a duty cycle, with an
// integrator that freezes while the output saturates or a motor limit was active.
//
// Not thread-safe: the caller (the motor control thread) serialises every call under its mutex.
// Thread context only (floating point). Every operation is constant time.
#pragma once

struct rpmctl_input {
  int limit_mask;  // motor limits active in the previous control cycle; 0 when none
  float dt;        // seconds since the previous control cycle, above 0
  float pv;        // measured speed, RPM
  float sp;        // setpoint, RPM
};

// Reads the gains from the parameter store; leaves the controller state alone. Returns 0.
int rpmctl_init();

// Forgets the integral and the previous error, so the next update has no derivative kick.
void rpmctl_reset();

// One controller step; returns a duty cycle in [-1, 1]. A non-finite error halts.
float rpmctl_update(const rpmctl_input* input);
