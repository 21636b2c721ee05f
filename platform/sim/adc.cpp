// Simulated ADC1 and ADC2 in dual regular-simultaneous mode with DMA1 channel 1. The converters
// run from the 72 MHz bus clock through the ADC prescaler; a sequence slot takes 14 converter
// clocks (1.5 sampling, 12.5 conversion) and holds its input at the end of the sampling time. The
// PWM stage tells the model when to hold; the model turns the plant's quantities into 12-bit codes
// through the board's analogue front end for the hardware revision, with seeded noise.
//
// Front end (by minor revision): the input voltage and the three phase voltages go through the
// same divider, 10k/1.3k (revisions 0-2) or 110k/3.3k (3 and above); the input current through a
// low-side shunt (5, 5, 1, 0.2 mOhm) and a unipolar amplifier (gain 10, 10, 10, 20). The board's
// channels: 1-3 phases 0-2, 4 input voltage, 5 input current. The three phase dividers are built of
// 1 % resistors, so their ratios differ from each other by a few tenths of a percent: a floating
// phase at the star point of two driven ones reads a few codes off their mean, as on a real board,
// instead of exactly on it.
#include "board_sim.h"
#include "motor_io_sim.h"
#include "platform/adc_hal.h"
#include "platform/irq.h"

namespace {

using sim::ticks_t;

constexpr int FULL_SCALE = 4095;
constexpr double REFERENCE_V = 3.3;
constexpr double NOISE_SIGMA_LSB = 1.5;
constexpr ticks_t CLOCKS_PER_SLOT = 14;
constexpr ticks_t HOLD_HALF_CLOCKS = 3;  // 1.5 clocks of sampling
constexpr ticks_t RESET_CALIBRATION_CLOCKS = 4;
constexpr ticks_t CALIBRATION_CLOCKS = 83;
constexpr unsigned MAX_SEQUENCE = 16;
constexpr int CHANNEL_PHASE_0 = 1;
constexpr int CHANNEL_INPUT_VOLTAGE = 4;
constexpr int CHANNEL_INPUT_CURRENT = 5;
// Ratio of each phase divider to the nominal one: one board's resistors, fixed, well within 1 %.
constexpr double PHASE_DIVIDER_RATIO[plant::NUM_PHASES] = {1.002, 1.000, 0.998};

struct Converter {
  uint32_t cr2 = 0;
  ticks_t reset_calibration_done = 0;
  ticks_t calibration_done = 0;
  bool calibrated = false;
  bool configured = false;  // as dual master (ADC1) or slave (ADC2)
  uint8_t sequence[MAX_SEQUENCE] = {};
  unsigned length = 0;
  int result[sim::motor_io::ADC_SLOTS] = {0, 0, 0, 0};

  // Hardware clears the calibration bits when it is done.
  void refresh() {
    if ((cr2 & ADC_CR2_RSTCAL) && sim::now() >= reset_calibration_done) cr2 &= ~ADC_CR2_RSTCAL;
    if ((cr2 & ADC_CR2_CAL) && sim::now() >= calibration_done) {
      cr2 &= ~ADC_CR2_CAL;
      calibrated = true;
    }
  }
};

// Codes per volt or ampere at the board's inputs: divider (volts at the input per volt at the pin),
// shunt and amplifier.
struct FrontEnd {
  double codes_per_input_volt;
  double codes_per_ampere;
};

constexpr double CODES_PER_PIN_VOLT = (FULL_SCALE + 1) / REFERENCE_V;

constexpr FrontEnd front_end_of(double top_ohm, double bottom_ohm, double shunt_ohm, double gain) {
  return FrontEnd{CODES_PER_PIN_VOLT * bottom_ohm / (top_ohm + bottom_ohm), CODES_PER_PIN_VOLT * shunt_ohm * gain};
}

Converter g_adc[2];
ticks_t g_ticks_per_clock = 2;  // reset value of the prescaler: bus clock / 2
bool g_clocks_on = false;
volatile uint32_t* g_dma_buffer = nullptr;
uint16_t g_dma_words = 0;
unsigned g_dma_index = 0;
bool g_eoc_flag = false;
bool g_eoc_irq = false;

Converter& unit(AdcUnit u) { return g_adc[u == AdcUnit::adc1 ? 0 : 1]; }

FrontEnd front_end() {
  switch (sim::hw_minor()) {
    case 0:
    case 1:
      return front_end_of(10000, 1300, 0.005, 10);
    case 2:
      return front_end_of(10000, 1300, 0.001, 10);
    default:
      return front_end_of(110000, 3300, 0.0002, 20);
  }
}

// Roughly normal noise of unit variance from one draw: the sum of four 16-bit uniforms.
double unit_noise() {
  constexpr double SCALE = 1.7320508075688772 / 65536.0;  // a 16-bit uniform has a deviation of 65536 / sqrt(12)
  const uint64_t r = sim::random_u64();
  const auto sum = static_cast<double>((r & 0xFFFF) + ((r >> 16) & 0xFFFF) + ((r >> 32) & 0xFFFF) + (r >> 48));
  return (sum - 2.0 * 65535.0) * SCALE;
}

// Clamped without branches: a phase near 0 V lands on either side of 0 at random.
int to_code(double ideal_code) {
  const double code = ideal_code + NOISE_SIGMA_LSB * unit_noise();
  const double above_zero = 0.0 < code ? code : 0.0;  // NaN gives 0
  const double in_range = above_zero < FULL_SCALE ? above_zero : static_cast<double>(FULL_SCALE);
  return static_cast<int>(in_range + 0.5);
}

int convert_channel(int channel, const plant::Sense& s, const FrontEnd& fe) {
  if (channel >= CHANNEL_PHASE_0 && channel < CHANNEL_PHASE_0 + plant::NUM_PHASES) {
    const int phase = channel - CHANNEL_PHASE_0;
    return to_code(s.phase_v[phase] * fe.codes_per_input_volt * PHASE_DIVIDER_RATIO[phase]);
  }
  if (channel == CHANNEL_INPUT_VOLTAGE) return to_code(s.vbus * fe.codes_per_input_volt);
  if (channel == CHANNEL_INPUT_CURRENT) return to_code(s.ibus * fe.codes_per_ampere);
  return 0;  // unconnected input
}

// The front end of the board's revision, looked up again only when the straps change (tests).
const FrontEnd& board_front_end() {
  static int minor = -1;
  static FrontEnd fe{};
  if (minor != sim::hw_minor()) {
    minor = sim::hw_minor();
    fe = front_end();
  }
  return fe;
}

void update_line() {
  if (g_eoc_flag && g_eoc_irq) sim::irq_pend(IRQ_ADC1_2);
}

void attach() { sim::irq_attach(IRQ_ADC1_2, ADC1_2_IRQHandler); }
SIM_START_HOOK(attach);

}  // namespace

void adc_enable_dma_clock_and_prescaler() { g_ticks_per_clock = 6; }

void adc_dma_start(volatile uint32_t* buffer, uint16_t words) {
  g_dma_buffer = buffer;
  g_dma_words = words;
  g_dma_index = 0;
}

void adc_enable_and_reset() {
  g_adc[0] = Converter{};
  g_adc[1] = Converter{};
  g_eoc_flag = g_eoc_irq = false;
  g_clocks_on = true;
}

uint32_t adc_cr2(AdcUnit u) {
  Converter& c = unit(u);
  c.refresh();
  return c.cr2;
}

void adc_cr2_set(AdcUnit u, uint32_t bits) {
  Converter& c = unit(u);
  c.refresh();
  if (!g_clocks_on) return;
  const bool powered = (c.cr2 & ADC_CR2_ADON) != 0;
  c.cr2 |= bits;
  if (bits & ADC_CR2_RSTCAL) c.reset_calibration_done = sim::now() + RESET_CALIBRATION_CLOCKS * g_ticks_per_clock;
  if (bits & ADC_CR2_CAL) c.calibration_done = sim::now() + CALIBRATION_CLOCKS * g_ticks_per_clock;
  if (!powered && (bits & (ADC_CR2_RSTCAL | ADC_CR2_CAL))) c.cr2 &= ~(ADC_CR2_RSTCAL | ADC_CR2_CAL);  // needs power first
}

void adc_set_sequence(AdcUnit u, const uint8_t* channels, unsigned length) {
  Converter& c = unit(u);
  c.length = length < MAX_SEQUENCE ? length : MAX_SEQUENCE;
  for (unsigned i = 0; i < c.length; i++) c.sequence[i] = channels[i];
}

void adc1_start_dual_master() {
  adc_cr2_set(AdcUnit::adc1, ADC_CR2_ADON);
  g_adc[0].configured = true;
  g_eoc_irq = true;
}

void adc2_start_dual_slave() {
  adc_cr2_set(AdcUnit::adc2, ADC_CR2_ADON);
  g_adc[1].configured = true;
}

void adc1_enable_eoc_irq(bool enable) {
  g_eoc_irq = enable;
  update_line();
}

bool adc1_eoc_irq_enabled() { return g_eoc_irq; }
void adc1_clear_status() { g_eoc_flag = false; }

namespace sim::motor_io {

AdcTiming adc_timing() {
  const bool ready = g_clocks_on && g_dma_buffer != nullptr && g_dma_words > 0;
  const auto usable = [](const Converter& c) {
    return c.configured && c.calibrated && (c.cr2 & ADC_CR2_ADON) && c.length >= static_cast<unsigned>(ADC_SLOTS);
  };
  return AdcTiming{ready && usable(g_adc[0]) && usable(g_adc[1]), CLOCKS_PER_SLOT * g_ticks_per_clock,
                   HOLD_HALF_CLOCKS * g_ticks_per_clock / 2};
}

void adc_convert(int slot, const plant::Sense& sense) {
  const FrontEnd& fe = board_front_end();
  for (Converter& c : g_adc) c.result[slot] = convert_channel(c.sequence[slot], sense, fe);
}

void adc_end_of_sequence() {
  for (int slot = 0; slot < ADC_SLOTS; slot++) {
    g_dma_buffer[g_dma_index] = static_cast<uint32_t>(g_adc[0].result[slot]) | (static_cast<uint32_t>(g_adc[1].result[slot]) << 16);
    g_dma_index = (g_dma_index + 1) % g_dma_words;
  }
  g_eoc_flag = true;
  update_line();
}

AdcRaw adc_last_raw() {
  int sum[CHANNEL_INPUT_CURRENT + 1] = {};
  int count[CHANNEL_INPUT_CURRENT + 1] = {};
  for (const Converter& c : g_adc) {
    for (int slot = 0; slot < ADC_SLOTS; slot++) {
      const int channel = c.sequence[slot];
      if (channel > CHANNEL_INPUT_CURRENT) continue;
      sum[channel] += c.result[slot];
      count[channel]++;
    }
  }
  const auto mean = [&](int channel) { return count[channel] > 0 ? sum[channel] / count[channel] : -1; };
  return AdcRaw{{mean(CHANNEL_PHASE_0), mean(CHANNEL_PHASE_0 + 1), mean(CHANNEL_PHASE_0 + 2)},
                mean(CHANNEL_INPUT_VOLTAGE),
                mean(CHANNEL_INPUT_CURRENT)};
}

bool adc_delivery_enabled() { return g_eoc_irq; }

int adc_code(AdcUnit u, int slot) { return unit(u).result[slot]; }

}  // namespace sim::motor_io
