// Simulated TIM1 and TIM2 and the half-bridge they drive. The two timers share one period timeline
// (TIM2 is started by TIM1 and reset with it). The plant is integrated lazily: whenever the bridge
// configuration is about to change, and at the ADC's sampling instants, the stage advances the
// plant from where it stopped to now, one segment per interval of constant switch states. Within
// a period those intervals end at the reference edges (counter 0 and the compare value of each
// channel), at the end of the dead time after each edge, and at the sampling instants.
//
// Each period, TIM2's channel-2 match (an event) starts an ADC sequence: the plant is read at the
// four hold instants and the sequence ends with the end-of-sequence event, after which a trace row
// is written. Where nothing switches between the first and the last hold (as the firmware places
// the window), the two middle holds are interpolated between them: over those 3.5 us currents
// and voltages follow straight lines far within one ADC code, and the plant is integrated in one
// segment instead of three. A change of the bridge inside the window ends the interpolation there. While the timers are stopped and a trace
// is written, an idle tick keeps the plant and the trace going every millisecond.
#include <cstdio>
#include <cstdlib>

#include "board_sim.h"
#include "motor_io_sim.h"
#include "platform/pwm_timers.h"

namespace {

using sim::ticks_t;
using sim::motor_io::ADC_SLOTS;

constexpr ticks_t NEVER = ~ticks_t{0};
constexpr ticks_t IDLE_TICK = sim::TICKS_PER_SECOND / 1000;

struct Channel {
  uint16_t compare_preload = 0;
  uint16_t compare = 0;  // active, loaded at each update
  PwmMode mode = PwmMode::frozen;
  bool outputs = false;
  bool ref = false;        // the reference signal OCxREF
  ticks_t dead_until = 0;  // both switches stay off until then after a reference edge
};

// What the bridge has done so far: integration progress and the on-time of each switch.
struct History {
  ticks_t integrated = 0;
  ticks_t row_start = 0;
  uint64_t high_ticks[plant::NUM_PHASES] = {0, 0, 0};
  uint64_t low_ticks[plant::NUM_PHASES] = {0, 0, 0};
  uint64_t high_ticks_at_row[plant::NUM_PHASES] = {0, 0, 0};
};

// The phases a step drives positive and negative, -1 for none.
struct DrivenPhases {
  int positive = -1;
  int negative = -1;
};

struct Sequence {
  ticks_t trigger = NEVER;
  int next_slot = ADC_SLOTS;
  sim::motor_io::AdcTiming timing{};  // as at the trigger
  bool interpolating = false;         // slots 1 and 2 are to come from slots 0 and 3
  double phase_v_sum[plant::NUM_PHASES] = {0, 0, 0};
  plant::Sense held[ADC_SLOTS] = {};  // the plant at each hold instant
  uint64_t plant_changes = 0;         // plant::changes() when the first slot was held
  DrivenPhases driven;                // the bridge when the first slot was held
  double duty_cycle = 0;

  ticks_t hold_time(int slot) const { return trigger + static_cast<ticks_t>(slot) * timing.slot_ticks + timing.hold_ticks; }
};

struct Stage {
  Channel ch[plant::NUM_PHASES];
  uint16_t top = 0xFFFF;
  bool tim1_running = false;
  bool tim2_running = false;
  bool tim2_slave_configured = false;
  Tim1TriggerOutput trigger_output = Tim1TriggerOutput::reset;
  Tim2SlaveMode slave_mode = Tim2SlaveMode::reset;
  uint8_t dead_ticks = 0;
  bool main_outputs = false;
  uint16_t sync_preload = 0;
  uint16_t sync = 0;
  ticks_t period_start = 0;
  ticks_t last_trigger_period = NEVER;
  Sequence seq;
};

Stage g;
History g_history;
sim::Event g_trigger_event;
sim::Event g_end_event;
sim::Event g_idle_event;

ticks_t period_ticks() { return static_cast<ticks_t>(g.top) + 1; }
ticks_t period_end() { return g.period_start + period_ticks(); }

bool reference_level(const Channel& c, ticks_t count) {
  switch (c.mode) {
    case PwmMode::pwm1:
      return count < c.compare;
    case PwmMode::pwm2:
      return count >= c.compare;
    case PwmMode::frozen:
      break;
  }
  return c.ref;
}

// Re-evaluates the reference at time t; a change starts the dead time.
void update_reference(Channel& c, ticks_t t) {
  const bool level = g.tim1_running ? reference_level(c, t - g.period_start) : c.ref;
  if (level == c.ref) return;
  c.ref = level;
  c.dead_until = t + g.dead_ticks;
}

// The next edge of the reference within the current period (the edge at counter 0 belongs to the
// update at the period's end).
ticks_t next_reference_edge(const Channel& c, ticks_t t) {
  if (!g.tim1_running || c.mode == PwmMode::frozen || c.compare > g.top) return NEVER;
  const ticks_t count = t - g.period_start;
  return count < c.compare ? g.period_start + c.compare : NEVER;
}

plant::Switch switch_at(const Channel& c, ticks_t t) {
  if (!g.main_outputs || !c.outputs || t < c.dead_until) return plant::Switch::off;
  return c.ref ? plant::Switch::high : plant::Switch::low;
}

void load_preloaded() {
  for (Channel& c : g.ch) c.compare = c.compare_preload;
  g.sync = g.sync_preload;
}

void period_boundary() {
  g.period_start = period_end();
  load_preloaded();
  for (Channel& c : g.ch) update_reference(c, g.period_start);
}

ticks_t next_hold_instant() {
  const Sequence& q = g.seq;
  if (q.next_slot >= ADC_SLOTS) return NEVER;
  return q.hold_time(q.interpolating ? ADC_SLOTS - 1 : q.next_slot);
}

bool any_channel_switching() {
  for (const Channel& c : g.ch) {
    if (c.mode != PwmMode::frozen) return true;
  }
  return false;
}

// The first moment after t at which a switch may change: a reference edge, the end of a dead
// time, or (with a channel in a PWM mode) the start of the next period.
ticks_t next_switching_change(ticks_t t) {
  ticks_t next = NEVER;
  if (g.tim1_running && any_channel_switching()) next = period_end();
  for (const Channel& c : g.ch) {
    const ticks_t edge = next_reference_edge(c, t);
    if (edge < next) next = edge;
    if (c.dead_until > t && c.dead_until < next) next = c.dead_until;
  }
  return next;
}

// The phases of the step the bridge drives (one channel in each PWM mode, the third off), none
// otherwise, and its duty cycle.
DrivenPhases engaged_step(double& duty_cycle) {
  int positive = -1, negative = -1;
  for (int k = 0; k < plant::NUM_PHASES; k++) {
    const Channel& c = g.ch[k];
    if (!c.outputs) continue;
    if (c.mode == PwmMode::pwm1 && positive < 0)
      positive = k;
    else if (c.mode == PwmMode::pwm2 && negative < 0)
      negative = k;
    else
      return {};
  }
  if (positive < 0 || negative < 0) return {};
  duty_cycle = 2.0 * g.ch[positive].compare / static_cast<double>(period_ticks()) - 1.0;
  return {positive, negative};
}

// Slots hold phase 0 in 1 and 2, phase 1 in 2 and 3, phase 2 in 1 and 3 (the firmware's plan).
constexpr bool SLOT_HOLDS_PHASE[ADC_SLOTS][plant::NUM_PHASES] = {
    {false, false, false}, {true, false, true}, {true, true, false}, {false, true, true}};

constexpr double TWO_PI = 6.283185307179586;

double lerp(double a, double b, double f) { return a + (b - a) * f; }

// Angles in [0, 2 pi): along the short way round.
double lerp_angle(double a, double b, double f) {
  if (b - a > TWO_PI / 2) b -= TWO_PI;
  if (a - b > TWO_PI / 2) b += TWO_PI;
  const double x = lerp(a, b, f);
  return x < 0 ? x + TWO_PI : (x >= TWO_PI ? x - TWO_PI : x);
}

// Fills every field of s (it may be neither a nor b).
void lerp(const plant::Sense& a, const plant::Sense& b, double f, plant::Sense& s) {
  for (int k = 0; k < plant::NUM_PHASES; k++) {
    s.phase_v[k] = lerp(a.phase_v[k], b.phase_v[k], f);
    s.phase_i[k] = lerp(a.phase_i[k], b.phase_i[k], f);
  }
  s.vbus = lerp(a.vbus, b.vbus, f);
  s.ibus = lerp(a.ibus, b.ibus, f);
  s.rotor_rpm = lerp(a.rotor_rpm, b.rotor_rpm, f);
  s.bridge_i = lerp(a.bridge_i, b.bridge_i, f);
  s.star_v = lerp(a.star_v, b.star_v, f);
  s.torque_nm = lerp(a.torque_nm, b.torque_nm, f);
  s.rotor_angle_rad = lerp_angle(a.rotor_angle_rad, b.rotor_angle_rad, f);
  s.electrical_angle_rad = lerp_angle(a.electrical_angle_rad, b.electrical_angle_rad, f);
}

// The plant at this hold instant is in held[slot].
void hold(int slot) {
  Sequence& q = g.seq;
  const plant::Sense& s = q.held[slot];
  q.next_slot = slot + 1;
  for (int k = 0; k < plant::NUM_PHASES; k++) {
    if (SLOT_HOLDS_PHASE[slot][k]) q.phase_v_sum[k] += s.phase_v[k];
  }
  if (q.timing.armed) sim::motor_io::adc_convert(slot, s);
}

// The holds still due up to now, from the first hold and the plant at now (nothing switched).
void hold_interpolated_up_to_now() {
  Sequence& q = g.seq;
  const ticks_t h0 = q.hold_time(0);
  const ticks_t now = g_history.integrated;
  const bool unchanged = plant::changes() == q.plant_changes;  // a still plant: nothing to interpolate
  const plant::Sense& at_now = plant::sense();
  while (q.next_slot < ADC_SLOTS && q.hold_time(q.next_slot) <= now) {
    if (unchanged) {
      q.held[q.next_slot] = q.held[0];
    } else {
      const double f = static_cast<double>(q.hold_time(q.next_slot) - h0) / static_cast<double>(now - h0);
      lerp(q.held[0], at_now, f, q.held[q.next_slot]);
    }
    hold(q.next_slot);
  }
}

// At a hold instant of the current sequence.
void hold_now() {
  Sequence& q = g.seq;
  if (q.next_slot == 0) {
    g.seq.driven = engaged_step(g.seq.duty_cycle);
    q.held[0] = plant::sense();
    q.plant_changes = plant::changes();
    hold(0);
    q.interpolating = next_switching_change(q.hold_time(0)) > q.hold_time(ADC_SLOTS - 1);
    return;
  }
  if (q.interpolating) {
    hold_interpolated_up_to_now();
    q.interpolating = false;
    return;
  }
  q.held[q.next_slot] = plant::sense();
  hold(q.next_slot);
}

void advance_plant(ticks_t from, ticks_t to) {
  plant::Switch sw[plant::NUM_PHASES];
  for (int k = 0; k < plant::NUM_PHASES; k++) {
    sw[k] = switch_at(g.ch[k], from);
    if (sw[k] == plant::Switch::high) g_history.high_ticks[k] += to - from;
    if (sw[k] == plant::Switch::low) g_history.low_ticks[k] += to - from;
  }
  plant::advance(sw, static_cast<double>(to - from) / static_cast<double>(sim::TICKS_PER_SECOND));
}

void sync_to(ticks_t t) {
  while (g_history.integrated < t) {
    const ticks_t from = g_history.integrated;
    if (g.tim1_running && from >= period_end()) {
      period_boundary();
      continue;
    }
    ticks_t to = t;
    const ticks_t change = next_switching_change(from);
    if (change < to) to = change;
    const ticks_t hold = next_hold_instant();
    if (hold < to) to = hold;

    advance_plant(from, to);
    g_history.integrated = to;
    for (Channel& c : g.ch) {
      if (next_reference_edge(c, from) == to) update_reference(c, to);
    }
    if (hold == to) hold_now();
  }
  while (g.tim1_running && g_history.integrated >= period_end()) period_boundary();
}

// Before anything that may change the bridge: up to now, with an interpolation in progress ended
// at now (the holds after it come exactly).
void sync_now() {
  sync_to(sim::now());
  if (g.seq.interpolating && g.seq.next_slot > 0) {
    hold_interpolated_up_to_now();
    g.seq.interpolating = false;
  }
}

// Before a register write. While the main outputs are off and the timers stopped, every switch is
// off whatever the registers say, so the plant may run on later without a stop here; that keeps a
// firmware that never starts the bridge (a long sleep, then the halt path's emergency off) from
// integrating the whole idle time at once.
void sync_before_change() {
  if (g.main_outputs || g.tim1_running) sync_now();
}

// --- Trigger and end of sequence ---

ticks_t period_containing(ticks_t t) { return g.period_start + ((t - g.period_start) / period_ticks()) * period_ticks(); }

// The synchronisation compare of the period starting at ps: loaded already, or still the preload.
uint16_t sync_compare_of(ticks_t ps) { return ps == g.period_start ? g.sync : g.sync_preload; }

void schedule_trigger() {
  if (!g.tim2_running) {
    sim::event_cancel(g_trigger_event);
    return;
  }
  const ticks_t now = sim::now();
  ticks_t ps = period_containing(now);
  if (g.last_trigger_period == ps || sync_compare_of(ps) > g.top || ps + sync_compare_of(ps) < now) ps += period_ticks();
  const uint16_t compare = sync_compare_of(ps);
  if (compare > g.top) {
    sim::event_cancel(g_trigger_event);
    return;
  }
  sim::event_arm(g_trigger_event, ps + compare);
}

void on_trigger(void*) {
  g.last_trigger_period = period_containing(sim::now());
  if (!sim::event_armed(g_end_event)) {  // a converter still busy ignores the trigger
    Sequence& q = g.seq;
    q.trigger = sim::now();
    q.next_slot = 0;
    q.timing = sim::motor_io::adc_timing();
    q.interpolating = false;
    for (double& v : q.phase_v_sum) v = 0;
    sim::event_arm(g_end_event, sim::now() + ADC_SLOTS * q.timing.slot_ticks);
  }
  schedule_trigger();
}

void write_trace_row(ticks_t at, const plant::Sense& s, const double phase_v[plant::NUM_PHASES], bool converted, DrivenPhases driven,
                     double duty_cycle) {
  if (!sim::motor_io::trace_row_due()) return;
  sim::motor_io::TraceRow row{};
  row.time_s = static_cast<double>(at) / static_cast<double>(sim::TICKS_PER_SECOND);
  row.rotor_rpm = s.rotor_rpm;
  const sim::motor_io::AdcRaw none{{-1, -1, -1}, -1, -1};
  row.raw = converted ? sim::motor_io::adc_last_raw() : none;
  for (int k = 0; k < plant::NUM_PHASES; k++) {
    row.phase_v[k] = phase_v[k];
    row.phase_i[k] = s.phase_i[k];
    const ticks_t span = g_history.integrated > g_history.row_start ? g_history.integrated - g_history.row_start : 1;
    row.high_side_fraction[k] = static_cast<double>(g_history.high_ticks[k] - g_history.high_ticks_at_row[k]) / static_cast<double>(span);
    g_history.high_ticks_at_row[k] = g_history.high_ticks[k];
  }
  g_history.row_start = g_history.integrated;
  row.ibus = s.ibus;
  row.vbus = s.vbus;
  row.star_v = s.star_v;
  row.rotor_angle_rad = s.rotor_angle_rad;
  row.electrical_angle_rad = s.electrical_angle_rad;
  row.duty_cycle = duty_cycle;
  row.positive_phase = driven.positive;
  row.negative_phase = driven.negative;
  row.adc_delivery = sim::motor_io::adc_delivery_enabled();
  sim::motor_io::trace_write(row);
}

void on_end_of_sequence(void*) {
  const Sequence& q = g.seq;
  sync_to(q.hold_time(ADC_SLOTS - 1));
  if (q.timing.armed) sim::motor_io::adc_end_of_sequence();
  double phase_v[plant::NUM_PHASES];
  for (int k = 0; k < plant::NUM_PHASES; k++) phase_v[k] = q.phase_v_sum[k] / 2.0;
  write_trace_row(q.trigger + ADC_SLOTS * q.timing.slot_ticks / 2, q.held[0], phase_v, q.timing.armed, q.driven, q.duty_cycle);
}

void on_idle_tick(void*) {
  if (g.tim1_running) return;
  sync_now();
  const plant::Sense& s = plant::sense();
  double duty_cycle = 0;
  const DrivenPhases driven = engaged_step(duty_cycle);
  write_trace_row(sim::now(), s, s.phase_v, false, driven, duty_cycle);
  sim::event_arm(g_idle_event, sim::now() + IDLE_TICK);
}

void start_stage() {
  g_trigger_event.fn = on_trigger;
  g_end_event.fn = on_end_of_sequence;
  g_idle_event.fn = on_idle_tick;
  g_history.integrated = g_history.row_start = sim::now();
  if (sim::motor_io::trace_enabled()) sim::event_arm(g_idle_event, sim::now() + IDLE_TICK);
}
SIM_START_HOOK(start_stage);

unsigned channel_index(int index) {
  if (index < 0 || index >= plant::NUM_PHASES) {
    fprintf(stderr, "sim: TIM1 channel %d does not drive a phase\n", index + 1);
    std::abort();
  }
  return static_cast<unsigned>(index);
}
Channel& channel(unsigned index) { return g.ch[channel_index(static_cast<int>(index))]; }

void restart_period() {
  g.period_start = sim::now();
  load_preloaded();
  g.last_trigger_period = NEVER;
  for (Channel& c : g.ch) update_reference(c, sim::now());
  schedule_trigger();
}

}  // namespace

uint32_t pwm_timers_clock_hz() { return static_cast<uint32_t>(sim::TICKS_PER_SECOND); }

void pwm_timers_enable_and_reset() {
  sync_before_change();
  sim::event_cancel(g_trigger_event);
  sim::event_cancel(g_end_event);
  g = Stage{};
}

void pwm_timers_configure(uint16_t top) {
  sync_before_change();
  g.top = top;
  for (Channel& c : g.ch) {
    c.mode = PwmMode::pwm1;
    c.outputs = false;
  }
}

void tim1_set_compare(unsigned index, uint16_t value) {
  sync_before_change();
  channel(index).compare_preload = value;
}

uint16_t tim1_compare(unsigned index) { return channel(index).compare_preload; }

void tim1_set_mode(unsigned index, PwmMode mode) {
  sync_before_change();
  Channel& c = channel(index);
  c.mode = mode;
  update_reference(c, sim::now());
}

void tim1_enable_outputs(unsigned index, bool enable) {
  sync_before_change();
  channel(index).outputs = enable;
}

void tim1_set_step(unsigned positive, unsigned negative, uint16_t compare) {
  const unsigned floating = tim1_floating_channel(positive, negative);
  tim1_set_compare(positive, compare);
  tim1_set_compare(negative, compare);
  tim1_enable_outputs(floating, false);
  tim1_set_mode(floating, PwmMode::frozen);
  tim1_set_mode(positive, PwmMode::pwm1);
  tim1_set_mode(negative, PwmMode::pwm2);
  tim1_enable_outputs(positive, true);
  tim1_enable_outputs(negative, true);
}

void tim1_generate_commutation() {}  // output settings are not preloaded: nothing to transfer

void tim1_set_dead_time(uint8_t ticks) {
  sync_now();  // the main outputs come on: the plant must have seen the time before with them off
  g.dead_ticks = static_cast<uint8_t>(ticks & 0x7F);
  g.main_outputs = true;
}

void tim2_set_compare2(uint16_t value) {
  sync_before_change();
  g.sync_preload = value;
  schedule_trigger();
}

uint16_t tim2_compare2() { return g.sync_preload; }

void pwm_timers_generate_update() {
  sync_before_change();
  if (g.tim1_running) {
    restart_period();
  } else {
    load_preloaded();
  }
}

void tim1_set_trigger_output(Tim1TriggerOutput mode) { g.trigger_output = mode; }

void tim2_set_slave_mode(Tim2SlaveMode mode) {
  g.slave_mode = mode;
  g.tim2_slave_configured = true;
}

void tim1_start() {
  sync_before_change();
  if (g.tim1_running) return;
  g.tim1_running = true;
  if (g.tim2_slave_configured && g.slave_mode == Tim2SlaveMode::trigger && g.trigger_output == Tim1TriggerOutput::enable) {
    g.tim2_running = true;
  }
  sim::event_cancel(g_idle_event);
  restart_period();
}

bool tim1_running() { return g.tim1_running; }
bool tim2_running() { return g.tim2_running; }

namespace sim::motor_io {

PhaseDrive phase_drive(int phase) {
  sync_now();
  const Channel& c = channel(static_cast<unsigned>(phase));
  return PhaseDrive{c.mode, c.outputs, c.compare};
}

plant::Switch switch_state(int phase) {
  sync_now();
  return switch_at(channel(static_cast<unsigned>(phase)), sim::now());
}

uint64_t high_side_on_ticks(int phase) {
  sync_now();
  return g_history.high_ticks[channel_index(phase)];
}

const plant::Sense& held_sense(int slot) { return g.seq.held[slot]; }

uint64_t low_side_on_ticks(int phase) {
  sync_now();
  return g_history.low_ticks[channel_index(phase)];
}

}  // namespace sim::motor_io
