// Inside the simulated motor I/O: how the PWM stage, the ADC and the trace meet, and what tests may
// observe of the bridge. Host-only.
#pragma once

#include <cstdint>

#include "plant/plant.h"
#include "platform/adc_hal.h"
#include "platform/pwm_timers.h"
#include "sim.h"

namespace sim::motor_io {

// --- ADC model (adc.cpp), driven by the PWM stage ---

// Whether a trigger starts conversions (both converters powered, calibrated and configured, DMA
// running), and the sequence timing: slot k is held at trigger + k * slot_ticks + hold_ticks, the
// sequence ends at trigger + 4 * slot_ticks.
struct AdcTiming {
  bool armed;
  ticks_t slot_ticks;
  ticks_t hold_ticks;
};
AdcTiming adc_timing();
constexpr int ADC_SLOTS = 4;
// Converts what both converters hold in this slot.
void adc_convert(int slot, const plant::Sense& sense);
// End of the sequence: DMA moves the four result words, ADC1 raises its end-of-sequence flag.
void adc_end_of_sequence();
// The last sequence's raw results, combined as the firmware combines them (phases averaged).
struct AdcRaw {
  int phase[plant::NUM_PHASES];
  int vbus;
  int ibus;
};
AdcRaw adc_last_raw();
bool adc_delivery_enabled();  // ADC1's end-of-sequence interrupt
// The code one converter produced in one slot of the last sequence (tests).
int adc_code(AdcUnit unit, int slot);

// --- Trace (motor_trace.cpp) ---

struct TraceRow {
  double time_s;
  double rotor_rpm;
  double phase_v[plant::NUM_PHASES];  // true terminal voltages at the instants the ADC sampled them
  AdcRaw raw;                         // -1 where the ADC did not convert
  double phase_i[plant::NUM_PHASES];
  double ibus;
  double vbus;
  double star_v;
  double rotor_angle_rad;
  double electrical_angle_rad;
  double duty_cycle;  // of the engaged step, 2 * compare / period - 1; 0 when no step is engaged
  // The phases the engaged step drives positive and negative (its complement), -1 for no step.
  int positive_phase;
  int negative_phase;
  double high_side_fraction[plant::NUM_PHASES];  // share of time each high-side switch was on since the last row
  bool adc_delivery;
};
// Whether a trace is being written (decided before the firmware starts).
bool trace_enabled();
// Starts writing a trace (as --trace and --trace-every do; for test programs).
void trace_start(const char* path, unsigned long every);
// Asked once per PWM period (or per idle tick): whether this one gets a row (every Nth while a trace
// is being written); the row then follows.
bool trace_row_due();
void trace_write(const TraceRow& row);

// --- Observation of the bridge, for tests ---

struct PhaseDrive {
  PwmMode mode;
  bool outputs_enabled;
  uint16_t compare;  // active (loaded) compare value
};
PhaseDrive phase_drive(int phase);
plant::Switch switch_state(int phase);
// Ticks (1/72 us) each switch of a phase has been on since the start.
uint64_t high_side_on_ticks(int phase);
uint64_t low_side_on_ticks(int phase);
// The plant at each hold instant of the ADC sequence that just ended (read it in the ADC interrupt).
const plant::Sense& held_sense(int slot);

}  // namespace sim::motor_io
