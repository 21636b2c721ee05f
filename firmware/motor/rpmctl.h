// Speed controller of the closed-loop mode: a PID step from an RPM error to a duty cycle, with an
// integrator that freezes while the output saturates or a motor limit was active.
//
// Not thread-safe: the caller (the motor control thread) serialises every call under its mutex.
// Thread context only (floating point). Every operation is constant time.
#pragma once

struct rpmctl_input {
  int limit_mask;            // motor limits active in the previous control cycle; 0 when none
  float dt;                  // seconds since the previous control cycle, above 0
  float pv;                  // measured speed, RPM
  float sp;                  // setpoint, RPM
  float min_output = -1.0F;  // lowest duty cycle to return; the integrator holds while it binds
};

// Reads the gains from the parameter store; leaves the controller state alone. Returns 0.
int rpmctl_init();

// Forgets the integral and the previous error, so the next update has no derivative kick.
void rpmctl_reset();

// Sets the integral so that the controller goes on from this duty cycle (a bumpless hand-over).
void rpmctl_preset(float output);

// One controller step; returns a duty cycle in [min_output, 1] (within [-1, 1]). A non-finite
// error halts.
float rpmctl_update(const rpmctl_input* input);
