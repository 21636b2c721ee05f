// TIM1 and TIM2 accessors of the commutation paths, inline. Channel indices outside 0..2 are ignored
// (a read gives 0), as the interface says; tim1_set_step takes only valid steps.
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

// What tim1_set_step writes for one step: the floating channel's enables, cleared first; the mode
// fields of CCMR1 (channels 0, 1) and CCMR2 (channel 2), all three of which a step sets; the driven
// channels' enables, set last. Computed at compile time for every pair of driven channels, so that
// engaging a step is a few loads and one read-modify-write per register.
struct step_image {
  uint32_t ccer_floating, ccmr1_modes, ccmr2_modes, ccer_driven;
};
constexpr uint32_t CCMR1_MODE_FIELDS = mode_mask(0) | mode_mask(1);
constexpr uint32_t CCMR2_MODE_FIELDS = mode_mask(2);

constexpr PwmMode step_mode(unsigned channel, unsigned positive, unsigned negative) {
  return channel == positive ? PwmMode::pwm1 : (channel == negative ? PwmMode::pwm2 : PwmMode::frozen);
}

// Indexed [positive][negative]; the entries with positive == negative are not steps and stay zero.
struct step_images {
  step_image by_driven[NUM_CHANNELS][NUM_CHANNELS];
};
constexpr step_images make_step_images() {
  step_images images{};
  for (unsigned positive = 0; positive < NUM_CHANNELS; positive++) {
    for (unsigned negative = 0; negative < NUM_CHANNELS; negative++) {
      if (positive == negative) continue;
      const unsigned floating = tim1_floating_channel(positive, negative);
      images.by_driven[positive][negative] = {
          ccer_bits(floating),
          mode_value(0, step_mode(0, positive, negative)) | mode_value(1, step_mode(1, positive, negative)),
          mode_value(2, step_mode(2, positive, negative)),
          ccer_bits(positive) | ccer_bits(negative),
      };
    }
  }
  return images;
}
inline constexpr step_images STEP_IMAGES = make_step_images();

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

// Each register once, in the order the interface gives; CCER is written twice and read once (it
// reads back what was written, and nothing else writes it meanwhile).
[[gnu::always_inline]] inline void tim1_set_step(unsigned positive, unsigned negative, uint16_t compare) {
  using namespace pwm_timers_detail;
  reg::Timer& t = reg::tim1();
  const step_image& image = STEP_IMAGES.by_driven[positive][negative];
  reg::rw* const ccr = t.ccr;
  ccr[positive] = compare;
  ccr[negative] = compare;
  const uint32_t ccer = t.ccer & ~image.ccer_floating;
  t.ccer = ccer;
  t.ccmr1 = (t.ccmr1 & ~CCMR1_MODE_FIELDS) | image.ccmr1_modes;
  t.ccmr2 = (t.ccmr2 & ~CCMR2_MODE_FIELDS) | image.ccmr2_modes;
  t.ccer = ccer | image.ccer_driven;
}

[[gnu::always_inline]] inline void tim1_generate_commutation() { reg::tim1().egr = reg::TIM_EGR_COMG; }

[[gnu::always_inline]] inline void tim2_set_compare2(uint16_t value) { reg::tim2().ccr[pwm_timers_detail::TIM2_CHANNEL_2] = value; }
[[gnu::always_inline]] inline uint16_t tim2_compare2() { return static_cast<uint16_t>(reg::tim2().ccr[pwm_timers_detail::TIM2_CHANNEL_2]); }
