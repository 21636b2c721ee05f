// PID speed controller with anti-windup by integrator freezing.
#include "motor/rpmctl.h"

#include <cmath>

#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/sys/sys.h"

CONFIG_PARAM_FLOAT("rpmctl_p", 0.0001, 0.0, 1.0);
CONFIG_PARAM_FLOAT("rpmctl_d", 0.0, 0.0, 1.0);
CONFIG_PARAM_FLOAT("rpmctl_i", 0.001, 0.0, 10.0);

using std::isfinite;

namespace {

struct Gains {
  float p;
  float d;
  float i;
};

struct State {
  float integrated;  // already multiplied by the integral gain
  float prev_error;  // NaN: no update since the last reset
};

Gains _params;
State _state;

}  // namespace

int rpmctl_init() {
  _params.p = configGet("rpmctl_p");
  _params.d = configGet("rpmctl_d");
  _params.i = configGet("rpmctl_i");
  return 0;
}

void rpmctl_reset() {
  _state.integrated = 0.0F;
  _state.prev_error = NAN;
}

void rpmctl_preset(float output) { _state.integrated = output; }

float rpmctl_update(const rpmctl_input* input) {
  const float error = input->sp - input->pv;
  OS_ASSERT(isfinite(error));

  // A NaN left here would pass through d into the output, slip past the range checks below, since
  // comparisons with NaN are false, and could end up in the integral.
  if (!isfinite(_state.prev_error)) _state.prev_error = error;

  const float p = error * _params.p;
  // Held as a candidate until the output proves to be in range. With the default gains, an error
  // of 500 RPM over 0.01 s adds 500 * 0.01 * 0.001 = 0.005, beside a p of 0.05.
  const float new_integrated = _state.integrated + input->dt * error * _params.i;
  const float d = (error - _state.prev_error) / input->dt * _params.d;
  _state.prev_error = error;

  const float output = p + new_integrated + d;
  // Each early return drops new_integrated, while prev_error has already moved on, so the
  // derivative stays current during saturation.
  if (output < input->min_output) return input->min_output;
  if (output > 1.0F) return 1.0F;
  if (output < -1.0F) return -1.0F;
  if (input->limit_mask == 0) _state.integrated = new_integrated;
  return output;
}
