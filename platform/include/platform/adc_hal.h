// ADC1 and ADC2 in dual regular-simultaneous mode, with DMA1 channel 1 moving each pair of results
// (ADC2's in the upper half-word) into a circular buffer. Register access only: nothing here locks,
// every function is constant time; the set-up functions are for thread context.
#pragma once

#include <cstdint>

enum class AdcUnit : uint8_t {
  adc1,
  adc2
};

// Bits of the control register CR2 that the set-up drives directly.
constexpr uint32_t ADC_CR2_ADON = 0x00000001U;    // power on
constexpr uint32_t ADC_CR2_CAL = 0x00000004U;     // calibration, cleared by hardware when done
constexpr uint32_t ADC_CR2_RSTCAL = 0x00000008U;  // calibration reset, cleared by hardware when done

// Enables the DMA controller's clock and sets the converter clock to the high-speed bus clock / 6
// (12 MHz). Call with interrupts disabled.
void adc_enable_dma_clock_and_prescaler();

// DMA1 channel 1: disabled, memory address = buffer, count = words, peripheral address = ADC1's data
// register, then enabled with circular mode, memory increment, 32-bit transfers on both sides and
// very high priority. The buffer must stay valid for the rest of the run.
void adc_dma_start(volatile uint32_t* buffer, uint16_t words);

// Enables the clocks of both converters and pulses their resets. Call with interrupts disabled.
void adc_enable_and_reset();

uint32_t adc_cr2(AdcUnit unit);
void adc_cr2_set(AdcUnit unit, uint32_t bits);  // CR2 |= bits

// Regular sequence (SQR1..SQR3): the channels in conversion order, 1 to 16 of them, each with the
// shortest sampling time (1.5 converter clocks).
void adc_set_sequence(AdcUnit unit, const uint8_t* channels, unsigned length);

// ADC1 as master: scan mode, end-of-sequence interrupt enabled (CR1.EOCIE), dual regular-simultaneous
// mode, external trigger from TIM2's compare channel 2, DMA requests, powered.
void adc1_start_dual_master();
// ADC2 as slave: scan mode, software trigger selected (as the dual mode requires), powered.
void adc2_start_dual_slave();

// ADC1's end-of-sequence interrupt (CR1.EOCIE) and status register (SR).
void adc1_enable_eoc_irq(bool enable);
bool adc1_eoc_irq_enabled();
void adc1_clear_status();

// The backend may define functions above inline (the board does for those on interrupt paths).
#include "platform_hal/adc_hal.h"
