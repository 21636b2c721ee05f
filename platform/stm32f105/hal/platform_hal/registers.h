// Register blocks of the STM32F105 and its Cortex-M3 core that the board layer drives, with the bit
// fields it uses. Only what this firmware touches is listed.
#pragma once

#include <cstdint>

namespace reg {

using rw = volatile uint32_t;

#if defined(TORVIN_PERIPHERALS_AT)
// For benchmark and replay rigs that play the hardware: the peripheral space 0x40000000..0x4003FFFF
// lies in RAM at the address TORVIN_PERIPHERALS_AT (0x20000000), at the same offsets; the core's own
// registers stay where they are. A constant address that the compiler builds as it builds the real
// one keeps the accessors' code the board's, instruction for instruction.
constexpr uintptr_t PERIPHERAL_BASE = 0x40000000U;
constexpr uintptr_t PERIPHERAL_SPAN = 0x40000U;
constexpr uintptr_t PERIPHERALS_IN_RAM = TORVIN_PERIPHERALS_AT;

template <typename Block, uintptr_t Address>
inline Block& at() {
  if constexpr (Address >= PERIPHERAL_BASE && Address < PERIPHERAL_BASE + PERIPHERAL_SPAN) {
    return *reinterpret_cast<Block*>(PERIPHERALS_IN_RAM + (Address - PERIPHERAL_BASE));
  } else {
    return *reinterpret_cast<Block*>(Address);
  }
}
#else
template <typename Block, uintptr_t Address>
inline Block& at() {
  return *reinterpret_cast<Block*>(Address);
}
#endif

// ---- Cortex-M3 core ----

struct Scb {
  rw cpuid, icsr, vtor, aircr, scr, ccr;
  volatile uint8_t shpr[12];  // system handler priorities, exceptions 4..15
  rw shcsr, cfsr, hfsr, dfsr, mmfar, bfar, afsr;
};
inline Scb& scb() { return at<Scb, 0xE000ED00U>(); }
constexpr uint32_t ICSR_PENDSVSET = 1U << 28;
constexpr uint32_t ICSR_PENDSTCLR = 1U << 25;
constexpr uint32_t ICSR_PENDSVCLR = 1U << 27;
constexpr uint32_t CCR_STKALIGN = 1U << 9;
constexpr uint32_t SHCSR_MEMFAULTENA = 1U << 16;
constexpr uint32_t SHCSR_BUSFAULTENA = 1U << 17;
constexpr uint32_t SHCSR_USGFAULTENA = 1U << 18;
// Index into Scb::shpr of a system exception number (4..15).
constexpr unsigned shpr_index(unsigned exception) { return exception - 4U; }
constexpr unsigned EXC_PENDSV = 14;
constexpr unsigned EXC_SYSTICK = 15;

struct SysTick {
  rw ctrl, load, val, calib;
};
inline SysTick& systick() { return at<SysTick, 0xE000E010U>(); }
constexpr uint32_t SYSTICK_ENABLE = 1U << 0;
constexpr uint32_t SYSTICK_TICKINT = 1U << 1;
constexpr uint32_t SYSTICK_CLKSOURCE_CPU = 1U << 2;

struct Nvic {
  rw iser[8];
  uint32_t reserved0[24];
  rw icer[8];
  uint32_t reserved1[24];
  rw ispr[8];
  uint32_t reserved2[24];
  rw icpr[8];
  uint32_t reserved3[24];
  rw iabr[8];
  uint32_t reserved4[56];
  volatile uint8_t ipr[240];
};
inline Nvic& nvic() { return at<Nvic, 0xE000E100U>(); }
// The STM32F1 implements the four upper bits of each priority byte.
constexpr uint8_t nvic_priority_byte(uint32_t priority) { return static_cast<uint8_t>(priority << 4); }

inline rw& dhcsr() { return at<rw, 0xE000EDF0U>(); }
constexpr uint32_t DHCSR_C_DEBUGEN = 1U << 0;

// ---- Reset and clock control, flash interface ----

struct Rcc {
  rw cr, cfgr, cir, apb2rstr, apb1rstr, ahbenr, apb2enr, apb1enr, bdcr, csr, ahbrstr, cfgr2;
};
inline Rcc& rcc() { return at<Rcc, 0x40021000U>(); }
constexpr uint32_t CR_HSION = 1U << 0;
constexpr uint32_t CR_HSEON = 1U << 16;
constexpr uint32_t CR_HSERDY = 1U << 17;
constexpr uint32_t CR_PLLON = 1U << 24;
constexpr uint32_t CR_PLLRDY = 1U << 25;
constexpr uint32_t CFGR_SW_MASK = 3U << 0;
constexpr uint32_t CFGR_SW_HSI = 0U << 0;
constexpr uint32_t CFGR_SW_PLL = 2U << 0;
constexpr uint32_t CFGR_SWS_MASK = 3U << 2;
constexpr uint32_t CFGR_SWS_HSI = 0U << 2;
constexpr uint32_t CFGR_SWS_PLL = 2U << 2;
constexpr uint32_t CFGR_PPRE1_DIV2 = 4U << 8;
constexpr uint32_t CFGR_ADCPRE_DIV6 = 2U << 14;
constexpr uint32_t CFGR_PLLSRC_PREDIV1 = 1U << 16;
constexpr uint32_t CFGR_PLLMUL_X9 = 7U << 18;
constexpr uint32_t CFGR2_PREDIV1_DIV1 = 0U << 0;
constexpr uint32_t CFGR2_PREDIV1SRC_HSE = 0U << 16;
constexpr uint32_t CSR_LSION = 1U << 0;
constexpr uint32_t CSR_LSIRDY = 1U << 1;
constexpr uint32_t CSR_RMVF = 1U << 24;
constexpr uint32_t AHBENR_RESET_VALUE = (1U << 2) | (1U << 4);  // SRAM and flash interface clocks
constexpr uint32_t AHBENR_DMA1EN = 1U << 0;
constexpr uint32_t CFGR_ADCPRE_MASK = 3U << 14;
constexpr uint32_t APB2ENR_AFIOEN = 1U << 0;
constexpr uint32_t APB2ENR_IOPAEN = 1U << 2;
constexpr uint32_t APB2ENR_IOPBEN = 1U << 3;
constexpr uint32_t APB2ENR_IOPCEN = 1U << 4;
constexpr uint32_t APB2ENR_IOPDEN = 1U << 5;
constexpr uint32_t APB2ENR_IOPEEN = 1U << 6;
constexpr uint32_t APB2ENR_ADC1EN = 1U << 9;
constexpr uint32_t APB2ENR_ADC2EN = 1U << 10;
constexpr uint32_t APB2ENR_TIM1EN = 1U << 11;
constexpr uint32_t APB2ENR_USART1EN = 1U << 14;
constexpr uint32_t APB1ENR_TIM2EN = 1U << 0;
constexpr uint32_t APB1ENR_TIM3EN = 1U << 1;
constexpr uint32_t APB1ENR_TIM4EN = 1U << 2;
constexpr uint32_t APB1ENR_TIM6EN = 1U << 4;
// The reset registers (APB1RSTR, APB2RSTR) use the bit positions of the enable registers.
inline void pulse_reset(rw& reset_register, uint32_t bits) {
  reset_register |= bits;
  reset_register &= ~bits;
}

struct Flash {
  rw acr, keyr, optkeyr, sr, cr, ar, reserved, obr, wrpr;
};
inline Flash& flash() { return at<Flash, 0x40022000U>(); }
constexpr uint32_t ACR_LATENCY_2 = 2U << 0;
constexpr uint32_t ACR_PRFTBE = 1U << 4;

// ---- GPIO and alternate-function remapping ----

struct Gpio {
  rw crl, crh, idr, odr, bsrr, brr, lckr;
};
inline Gpio& gpioa() { return at<Gpio, 0x40010800U>(); }
inline Gpio& gpiob() { return at<Gpio, 0x40010C00U>(); }
inline Gpio& gpioc() { return at<Gpio, 0x40011000U>(); }
// Four-bit pin configurations (CNF and MODE) of CRL/CRH.
constexpr uint32_t PIN_INPUT_FLOATING = 0x4;
constexpr uint32_t PIN_INPUT_PULL = 0x8;  // pull-up or pull-down by ODR
constexpr uint32_t PIN_OPEN_DRAIN_2MHZ = 0x6;
constexpr uint32_t PIN_AF_PUSH_PULL_2MHZ = 0xA;
constexpr uint32_t PIN_AF_PUSH_PULL_50MHZ = 0xB;
// Sets the configuration of one pin (0..15) of a port.
inline void gpio_configure(Gpio& port, unsigned pin, uint32_t config) {
  rw& cr = pin < 8 ? port.crl : port.crh;
  const unsigned shift = (pin % 8U) * 4U;
  cr = (cr & ~(0xFU << shift)) | (config << shift);
}

struct Afio {
  rw evcr, mapr, exticr[4], reserved, mapr2;
};
inline Afio& afio() { return at<Afio, 0x40010000U>(); }
constexpr uint32_t MAPR_USART1_REMAP = 1U << 2;
constexpr uint32_t MAPR_TIM1_PARTIAL_REMAP = 1U << 6;
constexpr uint32_t MAPR_TIM1_REMAP_MASK = 3U << 6;
constexpr uint32_t MAPR_TIM3_FULL_REMAP = 3U << 10;
constexpr uint32_t MAPR_TIM3_REMAP_MASK = 3U << 10;
constexpr uint32_t MAPR_SWJ_MASK = 7U << 24;  // write-only, reads back undefined
constexpr uint32_t MAPR_SWJ_SWD_ONLY = 2U << 24;

// ---- USART ----

struct Usart {
  rw sr, dr, brr, cr1, cr2, cr3, gtpr;
};
inline Usart& usart1() { return at<Usart, 0x40013800U>(); }
constexpr uint32_t SR_ERRORS = 0xFU;  // parity, framing, noise, overrun
constexpr uint32_t SR_RXNE = 1U << 5;
constexpr uint32_t SR_TXE = 1U << 7;
constexpr uint32_t CR1_RE = 1U << 2;
constexpr uint32_t CR1_TE = 1U << 3;
constexpr uint32_t CR1_RXNEIE = 1U << 5;
constexpr uint32_t CR1_TXEIE = 1U << 7;
constexpr uint32_t CR1_UE = 1U << 13;

// ---- Timers (general-purpose and advanced share this layout) ----

struct Timer {
  rw cr1, cr2, smcr, dier, sr, egr, ccmr1, ccmr2, ccer, cnt, psc, arr, rcr, ccr[4], bdtr, dcr, dmar;
};
inline Timer& tim1() { return at<Timer, 0x40012C00U>(); }
inline Timer& tim2() { return at<Timer, 0x40000000U>(); }
inline Timer& tim3() { return at<Timer, 0x40000400U>(); }
inline Timer& tim4() { return at<Timer, 0x40000800U>(); }
inline Timer& tim6() { return at<Timer, 0x40001000U>(); }  // basic timer: CR1, CR2, DIER, SR, EGR, CNT, PSC, ARR
constexpr uint32_t TIM_CR1_CEN = 1U << 0;
constexpr uint32_t TIM_CR1_URS = 1U << 2;
constexpr uint32_t TIM_CR1_ARPE = 1U << 7;
constexpr unsigned TIM_CR2_MMS_SHIFT = 4;
constexpr uint32_t TIM_CR2_MMS_MASK = 7U << TIM_CR2_MMS_SHIFT;
constexpr uint32_t TIM_SMCR_SMS_RESET = 4U << 0;
constexpr uint32_t TIM_SMCR_SMS_TRIGGER = 6U << 0;
constexpr uint32_t TIM_SMCR_TS_ITR0 = 0U << 4;
constexpr uint32_t TIM_DIER_UIE = 1U << 0;
constexpr uint32_t TIM_DIER_CC1IE = 1U << 1;
constexpr uint32_t TIM_SR_UIF = 1U << 0;
constexpr uint32_t TIM_SR_CC1IF = 1U << 1;
constexpr uint32_t TIM_EGR_UG = 1U << 0;
constexpr uint32_t TIM_EGR_CC1G = 1U << 1;
constexpr uint32_t TIM_EGR_COMG = 1U << 5;
// Output compare mode field (OCxM) and preload (OCxPE) of one channel within its CCMRx half.
constexpr unsigned TIM_OCM_SHIFT = 4;
constexpr uint32_t TIM_OCM_MASK = 7U << TIM_OCM_SHIFT;
constexpr uint32_t TIM_OCM_FROZEN = 0U;
constexpr uint32_t TIM_OCM_PWM1 = 6U;
constexpr uint32_t TIM_OCM_PWM2 = 7U;
constexpr uint32_t TIM_OC_PRELOAD = 1U << 3;
constexpr uint32_t TIM_OC_PWM1_PRELOAD = (TIM_OCM_PWM1 << TIM_OCM_SHIFT) | TIM_OC_PRELOAD;
constexpr uint32_t TIM_OC_PWM2_PRELOAD = (TIM_OCM_PWM2 << TIM_OCM_SHIFT) | TIM_OC_PRELOAD;
// CCER bits of channel n (0-based): output enable and complementary output enable.
constexpr uint32_t tim_ccer_ccxe(unsigned n) { return 1U << (4U * n); }
constexpr uint32_t tim_ccer_ccxne(unsigned n) { return 1U << (4U * n + 2U); }
constexpr uint32_t TIM_BDTR_DTG_MASK = 0x7FU;  // linear dead-time encoding
constexpr uint32_t TIM_BDTR_OSSI = 1U << 10;
constexpr uint32_t TIM_BDTR_OSSR = 1U << 11;
constexpr uint32_t TIM_BDTR_AOE = 1U << 14;
constexpr uint32_t TIM_BDTR_MOE = 1U << 15;

// ---- ADC and DMA ----

struct Adc {
  rw sr, cr1, cr2, smpr1, smpr2, jofr[4], htr, ltr, sqr1, sqr2, sqr3, jsqr, jdr[4], dr;
};
inline Adc& adc1() { return at<Adc, 0x40012400U>(); }
inline Adc& adc2() { return at<Adc, 0x40012800U>(); }
constexpr uint32_t ADC_CR1_EOCIE = 1U << 5;
constexpr uint32_t ADC_CR1_SCAN = 1U << 8;
constexpr uint32_t ADC_CR1_DUALMOD_REGULAR_SIMULTANEOUS = 6U << 16;
constexpr uint32_t ADC_CR2_ON = 1U << 0;
constexpr uint32_t ADC_CR2_DMA = 1U << 8;
constexpr uint32_t ADC_CR2_EXTSEL_TIM2_CC2 = 3U << 17;
constexpr uint32_t ADC_CR2_EXTSEL_SWSTART = 7U << 17;
constexpr uint32_t ADC_CR2_EXTTRIG = 1U << 20;

struct DmaChannel {
  rw ccr, cndtr, cpar, cmar, reserved;
};
struct Dma {
  rw isr, ifcr;
  DmaChannel channel[7];  // channels 1..7
};
inline Dma& dma1() { return at<Dma, 0x40020000U>(); }
constexpr uint32_t DMA_CCR_EN = 1U << 0;
constexpr uint32_t DMA_CCR_CIRC = 1U << 5;
constexpr uint32_t DMA_CCR_MINC = 1U << 7;
constexpr uint32_t DMA_CCR_PSIZE_32 = 2U << 8;
constexpr uint32_t DMA_CCR_MSIZE_32 = 2U << 10;
constexpr uint32_t DMA_CCR_PL_VERY_HIGH = 3U << 12;

// ---- Independent watchdog and debug unit ----

struct Iwdg {
  rw kr, pr, rlr, sr;
};
inline Iwdg& iwdg() { return at<Iwdg, 0x40003000U>(); }
constexpr uint32_t IWDG_KEY_RELOAD = 0xAAAA;

struct Dbgmcu {
  rw idcode, cr;
};
inline Dbgmcu& dbgmcu() { return at<Dbgmcu, 0xE0042000U>(); }
constexpr uint32_t DBGMCU_IWDG_STOP = 1U << 8;

}  // namespace reg
