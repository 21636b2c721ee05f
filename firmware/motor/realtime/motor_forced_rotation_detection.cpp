// Forced-rotation detector. A sample matches a commutation step when its phase voltages are ordered
// positive > floating > negative with margins of at least enum_bemf; an outside rotation walks the
// matched step through the table, one step at a time, and each such step votes for its direction.
#include "motor/realtime/motor_forced_rotation_detection.h"

#include <cstddef>

#include "motor/realtime/timer.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/sys/sys.h"

CONFIG_PARAM_INT("enum_bemf", 20, 5, 500);
CONFIG_PARAM_INT("enum_steps", 20, 6, 200);
CONFIG_PARAM_INT("enum_max_step", 50000, 2000, 100000);

namespace {

struct state {
  int direction_votes;    // within +-voting_threshold; positive: forward
  int comm_step_index;    // last step the phase voltages matched
  uint64_t last_step_ts;  // hnsec of the last step change that voted
  uint32_t step_period;   // hnsec between the last two step changes that voted
  int spread;             // highest minus lowest phase voltage, the most since the last voting change
  int step_spread;        // the same over the step that ended at the last voting change
};

struct precomputed_params {
  int bemf_threshold;
  int voting_threshold;
  uint64_t max_step_period;  // hnsec
};

state _state;
precomputed_params _params;

int normalize_comm_step_index(int index) {
  while (index < 0) index += MOTOR_NUM_COMMUTATION_STEPS;
  while (index >= MOTOR_NUM_COMMUTATION_STEPS) index -= MOTOR_NUM_COMMUTATION_STEPS;
  return index;
}

bool is_phase_index(int index) { return index >= 0 && index < MOTOR_NUM_PHASES; }

// The step of a table by its positive and negative phases, the first such step, or
// MOTOR_NUM_COMMUTATION_STEPS; kept for the table the detector was last fed with.
struct step_lookup {
  const motor_pwm_commutation_step* table;
  int8_t step_of[MOTOR_NUM_PHASES][MOTOR_NUM_PHASES];
};

step_lookup _lookup;

void build_step_lookup(const motor_pwm_commutation_step* comm_table) {
  for (auto& row : _lookup.step_of) {
    for (int8_t& step : row) step = MOTOR_NUM_COMMUTATION_STEPS;
  }
  for (int i = MOTOR_NUM_COMMUTATION_STEPS - 1; i >= 0; i--) {
    const motor_pwm_commutation_step& step = comm_table[i];
    OS_ASSERT(is_phase_index(step.positive));
    OS_ASSERT(is_phase_index(step.negative));
    OS_ASSERT(is_phase_index(step.floating));
    const bool distinct = step.positive != step.negative && step.positive != step.floating && step.negative != step.floating;
    if (distinct) _lookup.step_of[step.positive][step.negative] = static_cast<int8_t>(i);
  }
  _lookup.table = comm_table;
}

// A sample matches a step when positive >= floating + threshold and floating >= negative +
// threshold. With a positive threshold the three voltages are then strictly ordered, so only the
// step whose positive phase holds the highest voltage and whose negative phase holds the lowest can
// match: the search is a look-up and one check. MOTOR_NUM_COMMUTATION_STEPS when no step matches.
int find_matching_step(const motor_pwm_commutation_step* comm_table, const motor_adc_sample& sample) {
  if (comm_table != _lookup.table) build_step_lookup(comm_table);
  const int* v = sample.phase_values;
  const int high = v[0] > v[1] ? (v[0] > v[2] ? 0 : 2) : (v[1] > v[2] ? 1 : 2);
  const int low = v[0] < v[1] ? (v[0] < v[2] ? 0 : 2) : (v[1] < v[2] ? 1 : 2);
  if (v[high] - v[low] > _state.spread) _state.spread = v[high] - v[low];
  if (high == low) return MOTOR_NUM_COMMUTATION_STEPS;  // all three equal
  const int middle = MOTOR_NUM_PHASES - high - low;
  const int index = _lookup.step_of[high][low];
  if (index == MOTOR_NUM_COMMUTATION_STEPS) return index;
  const bool ordered = v[middle] >= v[low] + _params.bemf_threshold && v[high] >= v[middle] + _params.bemf_threshold;
  return ordered ? index : MOTOR_NUM_COMMUTATION_STEPS;
}

motor_rtctl_forced_rotation detect_rotation_direction_from_current_step(int new_step_index) {
  if (new_step_index == normalize_comm_step_index(_state.comm_step_index + 1)) return MOTOR_RTCTL_FORCED_ROT_FORWARD;
  if (new_step_index == normalize_comm_step_index(_state.comm_step_index - 1)) return MOTOR_RTCTL_FORCED_ROT_REVERSE;
  return MOTOR_RTCTL_FORCED_ROT_NONE;  // the same step again, or a jump
}

}  // namespace

void motor_forced_rotation_detector_init() {
  _params.bemf_threshold = static_cast<int>(configGet("enum_bemf"));
  _params.voting_threshold = static_cast<int>(configGet("enum_steps"));
  _params.max_step_period = static_cast<uint64_t>(configGet("enum_max_step")) * HNSEC_PER_USEC;
  motor_forced_rotation_detector_reset();
}

void motor_forced_rotation_detector_reset() {
  _state = state{};
  OS_ASSERT(_params.bemf_threshold > 0);
  OS_ASSERT(_params.voting_threshold > 0);
  OS_ASSERT(_params.max_step_period > 0);
}

motor_rtctl_forced_rotation motor_forced_rotation_detector_update_from_adc_callback(const motor_pwm_commutation_step* comm_table,
                                                                                    const motor_adc_sample* adc_sample) {
  OS_ASSERT(comm_table != NULL && adc_sample != NULL);

  if ((adc_sample->timestamp - _state.last_step_ts) > _params.max_step_period) _state.direction_votes = 0;

  const int step_index = find_matching_step(comm_table, *adc_sample);
  if (step_index == MOTOR_NUM_COMMUTATION_STEPS) return MOTOR_RTCTL_FORCED_ROT_NONE;

  const motor_rtctl_forced_rotation direction = detect_rotation_direction_from_current_step(step_index);
  _state.comm_step_index = step_index;
  if (direction == MOTOR_RTCTL_FORCED_ROT_NONE) return direction;

  _state.step_period = static_cast<uint32_t>(adc_sample->timestamp - _state.last_step_ts);
  _state.last_step_ts = adc_sample->timestamp;
  _state.step_spread = _state.spread;
  _state.spread = 0;
  if (direction == MOTOR_RTCTL_FORCED_ROT_FORWARD) {
    if (_state.direction_votes < _params.voting_threshold) _state.direction_votes++;
  } else if (_state.direction_votes > -_params.voting_threshold) {
    _state.direction_votes--;
  }
  return direction;
}

motor_forced_rotation_step motor_forced_rotation_detector_get_step() {
  return {_state.comm_step_index, _state.step_period, _state.step_spread, _state.last_step_ts};
}

motor_rtctl_forced_rotation motor_forced_rotation_detector_get_state() {
  const int votes = _state.direction_votes;
  if (votes >= _params.voting_threshold) return MOTOR_RTCTL_FORCED_ROT_FORWARD;
  if (votes <= -_params.voting_threshold) return MOTOR_RTCTL_FORCED_ROT_REVERSE;
  return MOTOR_RTCTL_FORCED_ROT_NONE;
}
