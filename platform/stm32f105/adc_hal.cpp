// ADC1 and ADC2 with DMA1 channel 1. The converter inputs are channels 1..5 on PA1..PA5, set to
// analogue mode here.
#include "platform/adc_hal.h"

#include "platform_hal/registers.h"

namespace {

constexpr uint32_t PIN_ANALOG = 0x0;
constexpr unsigned FIRST_INPUT_PIN = 1;
constexpr unsigned NUM_INPUT_PINS = 5;
constexpr unsigned SQR_BITS = 5;
constexpr unsigned SQR3_SLOTS = 6;
constexpr unsigned SQR2_SLOTS = 6;
constexpr unsigned SQR1_LENGTH_SHIFT = 20;
constexpr unsigned MAX_SEQUENCE = 16;

reg::Adc& adc(AdcUnit unit) { return unit == AdcUnit::adc1 ? reg::adc1() : reg::adc2(); }

}  // namespace

void adc_enable_dma_clock_and_prescaler() {
  reg::rcc().ahbenr |= reg::AHBENR_DMA1EN;
  // Only the prescaler field is replaced, because the same register holds the system clock
  // selection and the PLL set-up. 72 MHz / 6 gives the converters 12 MHz.
  reg::rcc().cfgr = (reg::rcc().cfgr & ~reg::CFGR_ADCPRE_MASK) | reg::CFGR_ADCPRE_DIV6;
}

void adc_dma_start(volatile uint32_t* buffer, uint16_t words) {
  reg::DmaChannel& ch = reg::dma1().channel[0];
  // The address and count registers accept writes only while the channel is disabled, so it is
  // switched off first and enabled by the last write.
  ch.ccr = 0;
  ch.cmar = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
  // Counts 32-bit transfers, not bytes or single samples. In circular mode the count reloads
  // itself, so the buffer must stay valid for as long as the channel runs.
  ch.cndtr = words;
  // In dual mode ADC1's data register carries ADC2's result in its upper half, so one transfer
  // fetches both samples.
  ch.cpar = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&reg::adc1().dr));
  ch.ccr =
      reg::DMA_CCR_CIRC | reg::DMA_CCR_MINC | reg::DMA_CCR_PSIZE_32 | reg::DMA_CCR_MSIZE_32 | reg::DMA_CCR_PL_VERY_HIGH | reg::DMA_CCR_EN;
}

void adc_enable_and_reset() {
  constexpr uint32_t BITS = reg::APB2ENR_ADC1EN | reg::APB2ENR_ADC2EN;
  reg::rcc().apb2enr |= BITS;
  reg::pulse_reset(reg::rcc().apb2rstr, BITS);
  for (unsigned i = 0; i < NUM_INPUT_PINS; i++) reg::gpio_configure(reg::gpioa(), FIRST_INPUT_PIN + i, PIN_ANALOG);
}

uint32_t adc_cr2(AdcUnit unit) { return adc(unit).cr2; }
void adc_cr2_set(AdcUnit unit, uint32_t bits) { adc(unit).cr2 |= bits; }

// Sampling times stay at their reset value, 1.5 clocks.
void adc_set_sequence(AdcUnit unit, const uint8_t* channels, unsigned length) {
  // A bad length leaves the previous sequence in place without telling the caller. Zero must not
  // get through, as length - 1 would wrap.
  if (length == 0 || length > MAX_SEQUENCE) return;
  uint32_t sqr[3] = {0, 0, 0};  // SQR3 (slots 1..6), SQR2 (7..12), SQR1 (13..16 and the length)
  for (unsigned i = 0; i < length; i++) {
    const unsigned word = i < SQR3_SLOTS ? 0 : (i < SQR3_SLOTS + SQR2_SLOTS ? 1 : 2);
    // For i = 7 the word is 1 (SQR2) and the position 1, so the channel goes to bits 5..9.
    const unsigned position = i - (word == 0 ? 0 : (word == 1 ? SQR3_SLOTS : SQR3_SLOTS + SQR2_SLOTS));
    sqr[word] |= static_cast<uint32_t>(channels[i] & 0x1F) << (position * SQR_BITS);
  }
  reg::Adc& a = adc(unit);
  a.sqr3 = sqr[0];
  a.sqr2 = sqr[1];
  // The length field holds the number of conversions minus one: 16 channels are written as 15.
  a.sqr1 = sqr[2] | ((length - 1) << SQR1_LENGTH_SHIFT);
}

void adc1_start_dual_master() {
  reg::Adc& a = reg::adc1();
  a.cr1 = reg::ADC_CR1_SCAN | reg::ADC_CR1_EOCIE | reg::ADC_CR1_DUALMOD_REGULAR_SIMULTANEOUS;
  a.cr2 = reg::ADC_CR2_EXTSEL_TIM2_CC2 | reg::ADC_CR2_EXTTRIG | reg::ADC_CR2_DMA | reg::ADC_CR2_ON;
}

// ADC2 selects the software trigger, so no timer starts it by itself; it converts when the master
// does. It needs no DMA request because its results leave through ADC1's data register.
void adc2_start_dual_slave() {
  reg::Adc& a = reg::adc2();
  a.cr1 = reg::ADC_CR1_SCAN;
  a.cr2 = reg::ADC_CR2_EXTSEL_SWSTART | reg::ADC_CR2_EXTTRIG | reg::ADC_CR2_ON;
}
