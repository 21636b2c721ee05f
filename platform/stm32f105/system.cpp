// Small system peripherals: low-speed oscillator, reset flags, independent watchdog, debug freeze,
// board remaps, revision straps; and halInit, which prepares the GPIO ports before boardInit.
#include "platform/system.h"

#include "board_pins.h"
#include "platform/kernel.h"
#include "platform/startup.h"
#include "platform_hal/registers.h"

bool system_lsi_is_on() { return (reg::rcc().csr & reg::CSR_LSION) != 0; }
bool system_lsi_is_ready() { return (reg::rcc().csr & reg::CSR_LSIRDY) != 0; }
uint32_t system_reset_flags() { return reg::rcc().csr; }
void system_clear_reset_flags() { reg::rcc().csr |= reg::CSR_RMVF; }

void iwdg_reload() { reg::iwdg().kr = reg::IWDG_KEY_RELOAD; }
void iwdg_freeze_on_debug_halt() { reg::dbgmcu().cr |= reg::DBGMCU_IWDG_STOP; }

void system_apply_board_remaps() {
  reg::rcc().apb2enr |= reg::APB2ENR_AFIOEN;
  reg::Afio& afio = reg::afio();
  constexpr uint32_t CLEARED = reg::MAPR_SWJ_MASK | reg::MAPR_TIM1_REMAP_MASK | reg::MAPR_TIM3_REMAP_MASK;
  afio.mapr =
      (afio.mapr & ~CLEARED) | reg::MAPR_USART1_REMAP | reg::MAPR_TIM1_PARTIAL_REMAP | reg::MAPR_TIM3_FULL_REMAP | reg::MAPR_SWJ_SWD_ONLY;
}

uint16_t gpioc_read_inputs() { return static_cast<uint16_t>(reg::gpioc().idr); }

// Every GPIO port is clocked; pins keep their reset configuration (inputs) until their driver
// takes them, except the software I2C lines, released open-drain outputs from here on, and the
// status input, pulled down. The revision straps on port C stay plain inputs.
void halInit() {
  reg::rcc().apb2enr |=
      reg::APB2ENR_AFIOEN | reg::APB2ENR_IOPAEN | reg::APB2ENR_IOPBEN | reg::APB2ENR_IOPCEN | reg::APB2ENR_IOPDEN | reg::APB2ENR_IOPEEN;
  i2c_pins_init();
  status_input_init();
  boardInit();
}
