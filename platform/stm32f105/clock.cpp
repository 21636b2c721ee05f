#include "clock.h"

#include "platform_hal/registers.h"

namespace {

// The reset bits the connectivity line implements (the others are reserved).
constexpr uint32_t APB1_PERIPHERALS = 0x3E7EC83FU;  // TIM2..7, WWDG, SPI2/3, USART2/3, UART4/5, I2C1/2, CAN1/2, BKP, PWR, DAC
constexpr uint32_t APB2_PERIPHERALS = 0x00005E7DU;  // AFIO, GPIOA..E, ADC1/2, TIM1, SPI1, USART1
constexpr uint32_t AHB_PERIPHERALS = 0x00005000U;   // USB OTG FS, Ethernet MAC

void reset_peripherals() {
  reg::Rcc& rcc = reg::rcc();
  rcc.apb1rstr = APB1_PERIPHERALS;
  rcc.apb1rstr = 0;
  rcc.apb2rstr = APB2_PERIPHERALS;
  rcc.apb2rstr = 0;
  rcc.ahbrstr = AHB_PERIPHERALS;
  rcc.ahbrstr = 0;
  rcc.apb1enr = 0;
  rcc.apb2enr = 0;
  rcc.ahbenr = reg::AHBENR_RESET_VALUE;
}

// The PLL can only be configured while it is off, so a clock tree left running by the boot-loader
// is taken back to the internal oscillator first.
void run_on_hsi() {
  reg::Rcc& rcc = reg::rcc();
  rcc.cr |= reg::CR_HSION;
  rcc.cfgr = (rcc.cfgr & ~reg::CFGR_SW_MASK) | reg::CFGR_SW_HSI;
  while ((rcc.cfgr & reg::CFGR_SWS_MASK) != reg::CFGR_SWS_HSI) {}
  rcc.cr &= ~reg::CR_PLLON;
  while ((rcc.cr & reg::CR_PLLRDY) != 0) {}
}

}  // namespace

void clock_init() {
  reset_peripherals();
  run_on_hsi();
  reg::Rcc& rcc = reg::rcc();
  rcc.csr |= reg::CSR_LSION;
  rcc.cr |= reg::CR_HSEON;
  while ((rcc.cr & reg::CR_HSERDY) == 0) {}
  // Two wait states from 48 MHz up, with the prefetch buffer.
  reg::flash().acr = reg::ACR_LATENCY_2 | reg::ACR_PRFTBE;
  rcc.cfgr2 = reg::CFGR2_PREDIV1SRC_HSE | reg::CFGR2_PREDIV1_DIV1;
  rcc.cfgr = reg::CFGR_PLLMUL_X9 | reg::CFGR_PLLSRC_PREDIV1 | reg::CFGR_ADCPRE_DIV6 | reg::CFGR_PPRE1_DIV2;
  rcc.cr |= reg::CR_PLLON;
  while ((rcc.cr & reg::CR_PLLRDY) == 0) {}
  rcc.cfgr |= reg::CFGR_SW_PLL;
  while ((rcc.cfgr & reg::CFGR_SWS_MASK) != reg::CFGR_SWS_PLL) {}
}
