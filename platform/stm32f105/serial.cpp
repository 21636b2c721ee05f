// USART1 serial driver: 512-byte input and output queues served by the USART1 interrupt at NVIC
// priority 12; the receive pin PB7 and the transmit pin PB6 (remapped by boardInit).
#include "byte_queue.h"
#include "platform/serial.h"

#include "clock.h"
#include "kernel_port.h"
#include "platform/core.h"
#include "platform/irq.h"
#include "platform_hal/registers.h"

SerialDriver SD1;

namespace {

constexpr unsigned USART1_PRIORITY = 12;
constexpr unsigned TX_PIN = 6;
constexpr unsigned RX_PIN = 7;

ByteQueue g_out;
ByteQueue g_in;
bool g_started = false;

void configure_pins() {
  reg::rcc().apb2enr |= reg::APB2ENR_IOPBEN | reg::APB2ENR_AFIOEN;
  reg::Gpio& port = reg::gpiob();
  reg::gpio_configure(port, TX_PIN, reg::PIN_AF_PUSH_PULL_50MHZ);
  port.bsrr = 1U << RX_PIN;  // pull-up: an unconnected line reads idle, not noise
  reg::gpio_configure(port, RX_PIN, reg::PIN_INPUT_PULL);
}

uint32_t divisor_for(uint32_t bitrate) { return (PCLK2_HZ + bitrate / 2U) / bitrate; }

void receive_i(reg::Usart& u, uint32_t sr) {
  if ((sr & (reg::SR_RXNE | reg::SR_ERRORS)) == 0) return;
  const auto b = static_cast<uint8_t>(u.dr);  // reading SR then DR also clears the error flags
  if ((sr & reg::SR_RXNE) == 0) return;
  if (!g_in.full()) g_in.push(b);  // a full input queue loses the byte
  kernel_wake_one_i(&g_in.waiters, MSG_OK);
}

void transmit_i(reg::Usart& u, uint32_t sr) {
  if ((sr & reg::SR_TXE) == 0 || (u.cr1 & reg::CR1_TXEIE) == 0) return;
  if (g_out.count == 0) {
    u.cr1 &= ~reg::CR1_TXEIE;
    return;
  }
  u.dr = g_out.pop();
  kernel_wake_one_i(&g_out.waiters, MSG_OK);
}

void enable_tx_interrupt() { reg::usart1().cr1 |= reg::CR1_TXEIE; }

}  // namespace

extern "C" void USART1_IRQHandler() {
  reg::Usart& u = reg::usart1();
  chSysLockFromIsr();
  const uint32_t sr = u.sr;
  receive_i(u, sr);
  transmit_i(u, sr);
  chSysUnlockFromIsr();
}

void sdStart(SerialDriver*, const SerialConfig* config) {
  if (g_started) return;
  g_started = true;
  const uint32_t bitrate = config == nullptr ? SERIAL_DEFAULT_BITRATE : config->speed;
  configure_pins();
  reg::rcc().apb2enr |= reg::APB2ENR_USART1EN;
  reg::Usart& u = reg::usart1();
  u.brr = divisor_for(bitrate);
  u.cr2 = 0;
  u.cr3 = 0;
  u.cr1 = reg::CR1_UE | reg::CR1_TE | reg::CR1_RE | reg::CR1_RXNEIE | (g_out.count != 0 ? reg::CR1_TXEIE : 0U);
  nvicEnableVector(IRQ_USART1, USART1_PRIORITY);
}

bool SerialDriver::put(uint8_t b, systime_t timeout) { return byte_queue_put(g_out, b, timeout, enable_tx_interrupt); }

int SerialDriver::get(systime_t timeout) { return byte_queue_get(g_in, timeout); }

void sdPolledPut(uint8_t b) {
  // Before sdStart the USART has no clock and its flags read as zero: there is nobody to talk to.
  if (!g_started) return;
  reg::Usart& u = reg::usart1();
  while ((u.sr & reg::SR_TXE) == 0) {}
  u.dr = b;
}
