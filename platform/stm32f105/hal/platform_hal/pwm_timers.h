// TIM1 and TIM2 accessors of the commutation paths, inline. Channel indices outside 0..2 are ignored
// (a read gives 0), as the interface says.
#pragma once

#include <cstdint>

#include "platform_hal/registers.h"

namespace pwm_timers_detail {

constexpr unsigned NUM_CHANNELS = 3;
constexpr unsigned TIM2_CHANNEL_2 = 1;

// The mode byte of a channel: CCMR1 holds channels 1 and 2, CCMR2 channels 3 and 4.
[[gnu::always_inline]] inline reg::rw& ccmr_of(reg::Timer& t, unsigned channel) { return channel < 2 ? t.ccmr1 : t.ccmr2; }
constexpr unsigned ccmr_shift(unsigned channel) { return (channel % 2U) * 8U; }

constexpr uint32_t ocm_of(PwmMode mode) {
  switch (mode) {
    case PwmMode::pwm1:
      return reg::TIM_OCM_PWM1;
    case PwmMode::pwm2:
      return reg::TIM_OCM_PWM2;
    case PwmMode::frozen:
      break;
  }
  return reg::TIM_OCM_FROZEN;
}

constexpr uint32_t ccer_bits(unsigned channel) { return reg::tim_ccer_ccxe(channel) | reg::tim_ccer_ccxne(channel); }

// The mode field of a channel within its CCMRx register, and a mode's value in it.
constexpr uint32_t mode_mask(unsigned channel) { return reg::TIM_OCM_MASK << ccmr_shift(channel); }
constexpr uint32_t mode_value(unsigned channel, PwmMode mode) { return (ocm_of(mode) << reg::TIM_OCM_SHIFT) << ccmr_shift(channel); }

// The mode fields of several channels, for one read-modify-write of CCMR1 (channels 0, 1) and one
// of CCMR2 (channel 2).
struct ccmr_update {
  uint32_t mask1, value1, mask2, value2;
  constexpr void set(unsigned channel, PwmMode mode) {
    const uint32_t mask = mode_mask(channel);
    const uint32_t value = mode_value(channel, mode);
    if (channel < 2) {
      mask1 |= mask;
      value1 |= value;
    } else {
      mask2 |= mask;
      value2 |= value;
    }
  }
};

}  // namespace pwm_timers_detail

[[gnu::always_inline]] inline void tim1_set_compare(unsigned channel, uint16_t value) {
  if (channel < pwm_timers_detail::NUM_CHANNELS) reg::tim1().ccr[channel] = value;
}

[[gnu::always_inline]] inline uint16_t tim1_compare(unsigned channel) {
  return channel < pwm_timers_detail::NUM_CHANNELS ? static_cast<uint16_t>(reg::tim1().ccr[channel]) : 0;
}

[[gnu::always_inline]] inline void tim1_set_mode(unsigned channel, PwmMode mode) {
  using namespace pwm_timers_detail;
  if (channel >= NUM_CHANNELS) return;
  reg::rw& ccmr = ccmr_of(reg::tim1(), channel);
  ccmr = (ccmr & ~mode_mask(channel)) | mode_value(channel, mode);
}

[[gnu::always_inline]] inline void tim1_enable_outputs(unsigned channel, bool enable) {
  if (channel >= pwm_timers_detail::NUM_CHANNELS) return;
  const uint32_t bits = pwm_timers_detail::ccer_bits(channel);
  if (enable) {
    reg::tim1().ccer |= bits;
  } else {
    reg::tim1().ccer &= ~bits;
  }
}

// Each register once: the floating channel off first, then all modes, then the driven channels on.
[[gnu::always_inline]] inline void tim1_set_step(unsigned positive, unsigned negative, unsigned floating) {
  using namespace pwm_timers_detail;
  reg::Timer& t = reg::tim1();
  ccmr_update modes{};
  modes.set(floating, PwmMode::frozen);
  modes.set(positive, PwmMode::pwm1);
  modes.set(negative, PwmMode::pwm2);
  t.ccer &= ~ccer_bits(floating);
  t.ccmr1 = (t.ccmr1 & ~modes.mask1) | modes.value1;
  t.ccmr2 = (t.ccmr2 & ~modes.mask2) | modes.value2;
  t.ccer |= ccer_bits(positive) | ccer_bits(negative);
}

[[gnu::always_inline]] inline void tim1_generate_commutation() { reg::tim1().egr = reg::TIM_EGR_COMG; }

[[gnu::always_inline]] inline void tim2_set_compare2(uint16_t value) { reg::tim2().ccr[pwm_timers_detail::TIM2_CHANNEL_2] = value; }
[[gnu::always_inline]] inline uint16_t tim2_compare2() { return static_cast<uint16_t>(reg::tim2().ccr[pwm_timers_detail::TIM2_CHANNEL_2]); }
