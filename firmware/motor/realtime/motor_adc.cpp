// ADC sampling. ADC1 and ADC2 convert four channels each per trigger in dual regular-simultaneous
// mode; DMA moves the four result pairs into _adc1_2_dma_buffer, and ADC1's end-of-sequence
// interrupt turns them into one sample:
//
//   slot  ADC1 (low half-word)        ADC2 (high half-word)
//   0     input voltage (channel 4)   input current (channel 5)
//   1     phase 0 (channel 1)         phase 2 (channel 3)
//   2     phase 0 (channel 1)         phase 1 (channel 2)
//   3     phase 2 (channel 3)         phase 1 (channel 2)
//
// so each phase is converted twice, once early and once late in the window, and averaged.
#include "motor/realtime/adc.h"

#include "motor/realtime/irq.h"
#include "motor/realtime/pwm.h"
#include "motor/realtime/timer.h"
#include "platform/adc_hal.h"
#include "platform/irq.h"
#include "platform/kernel.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

constexpr unsigned NUM_SAMPLES_PER_ADC = 4;
constexpr int SAMPLE_DURATION_NANOSEC = 1170;
static_assert(MOTOR_ADC_SAMPLE_WINDOW_NANOSEC == SAMPLE_DURATION_NANOSEC * NUM_SAMPLES_PER_ADC);
static_assert(MOTOR_ADC_SYNC_ADVANCE_NANOSEC * 2 == SAMPLE_DURATION_NANOSEC * 3);
// The interrupt reads the clock at the end of the window; the sample is dated at its middle.
constexpr uint64_t HALF_WINDOW_HNSEC = MOTOR_ADC_SAMPLE_WINDOW_NANOSEC / 2 / NSEC_PER_HNSEC;

constexpr float MIN_SHUNT_RESISTANCE = 0.000001F;
constexpr float MAX_SHUNT_RESISTANCE = 1.0F;
constexpr unsigned RESET_SETTLE_USEC = 5;
constexpr uint32_t PWM_TIMER_FREQUENCY = 72000000;

constexpr uint8_t ADC1_SEQUENCE[NUM_SAMPLES_PER_ADC] = {4, 1, 1, 3};
constexpr uint8_t ADC2_SEQUENCE[NUM_SAMPLES_PER_ADC] = {5, 3, 2, 2};

motor_adc_sample _sample;
volatile uint32_t _adc1_2_dma_buffer[NUM_SAMPLES_PER_ADC];

void calibrate(AdcUnit unit) {
  adc_cr2_set(unit, ADC_CR2_ADON);
  MOTOR_ASSERT_ALWAYS_HW(!(adc_cr2(unit) & ADC_CR2_RSTCAL), "!(adc->CR2 & ((uint32_t)0x00000008))");
  adc_cr2_set(unit, ADC_CR2_RSTCAL);
  while (adc_cr2(unit) & ADC_CR2_RSTCAL) core_spin_hint();
  MOTOR_ASSERT_ALWAYS_HW(!(adc_cr2(unit) & ADC_CR2_CAL), "!(adc->CR2 & ((uint32_t)0x00000004))");
  adc_cr2_set(unit, ADC_CR2_CAL);
  while (adc_cr2(unit) & ADC_CR2_CAL) core_spin_hint();
}

int first_converter(uint32_t slot) { return static_cast<int>(slot & 0xFFFFU); }
int second_converter(uint32_t slot) { return static_cast<int>(slot >> 16); }

}  // namespace

int motor_adc_init(float current_shunt_resistance) {
  // Written so that a NaN is out of range too. The value is not kept: the conversions take the
  // resistance of the board's revision.
  if (!(current_shunt_resistance >= MIN_SHUNT_RESISTANCE && current_shunt_resistance <= MAX_SHUNT_RESISTANCE)) return -1;

  chSysDisable();
  adc_enable_dma_clock_and_prescaler();
  chSysEnable();
  adc_dma_start(_adc1_2_dma_buffer, NUM_SAMPLES_PER_ADC);

  chSysDisable();
  adc_enable_and_reset();
  chSysEnable();
  usleep(RESET_SETTLE_USEC);

  calibrate(AdcUnit::adc1);
  calibrate(AdcUnit::adc2);
  adc_set_sequence(AdcUnit::adc1, ADC1_SEQUENCE, NUM_SAMPLES_PER_ADC);
  adc_set_sequence(AdcUnit::adc2, ADC2_SEQUENCE, NUM_SAMPLES_PER_ADC);
  adc1_start_dual_master();
  adc2_start_dual_slave();

  chSysDisable();
  nvicEnableVector(IRQ_ADC1_2, MOTOR_IRQ_PRIORITY_MASK);
  chSysEnable();
  return 0;
}

extern "C" void ADC1_2_IRQHandler() {
  _sample.timestamp = motor_timer_hnsec_from_isr() - HALF_WINDOW_HNSEC;
  // Each word of the buffer once: the DMA has finished with it.
  const uint32_t slot[NUM_SAMPLES_PER_ADC] = {_adc1_2_dma_buffer[0], _adc1_2_dma_buffer[1], _adc1_2_dma_buffer[2], _adc1_2_dma_buffer[3]};
  _sample.phase_values[0] = (first_converter(slot[1]) + first_converter(slot[2])) / 2;
  _sample.phase_values[1] = (second_converter(slot[2]) + second_converter(slot[3])) / 2;
  _sample.phase_values[2] = (first_converter(slot[3]) + second_converter(slot[1])) / 2;
  _sample.input_voltage = first_converter(slot[0]);
  _sample.input_current = second_converter(slot[0]);
  motor_adc_sample_callback(&_sample);
  adc1_clear_status();
}

motor_adc_sample motor_adc_get_last_sample() {
  irq_primask_disable();
  const motor_adc_sample copy = _sample;
  irq_primask_enable();
  return copy;
}

uint32_t motor_adc_sampling_period_hnsec() {
  return static_cast<uint32_t>(HNSEC_PER_SEC) / (PWM_TIMER_FREQUENCY / (static_cast<uint32_t>(motor_pwm_top()) + 1U));
}
