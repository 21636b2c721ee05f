// USART1 and its serial driver: 512-byte queues, one byte per 10 bit times at 115200 bit/s in each
// direction, the transmit and receive interrupt at NVIC priority 12. Transmitted bytes go to the host
// console sink; received bytes come from the console source (terminal, pipe, script). A byte that
// arrives while the input queue is full is lost, as on the board, except from a script or a pipe,
// which types only into room (console_host_input_waits_for_room).
#include <cstdio>

#include "board_sim.h"
#include "console_host.h"
#include "kernel_sim.h"
#include "platform/core.h"
#include "platform/irq.h"
#include "byte_queue.h"
#include "platform/serial.h"
#include "sim.h"

SerialDriver SD1;

namespace {

constexpr unsigned USART1_PRIORITY = 12;
constexpr sim::ticks_t BYTE_TICKS = sim::TICKS_PER_SECOND * 10 / SERIAL_DEFAULT_BITRATE;

ByteQueue g_out;
ByteQueue g_in;
bool g_started = false;
bool g_tx_busy = false;  // a byte is in the shift register
bool g_rx_busy = false;  // a byte is arriving
bool g_tx_done = false;
bool g_rx_done = false;
uint8_t g_tx_shift = 0;
uint8_t g_rx_shift = 0;
sim::Event g_tx_event;
sim::Event g_rx_event;

bool g_tx_held = false;

void start_tx_i() {
  if (g_tx_busy || g_tx_held || g_out.count == 0) return;
  g_tx_shift = g_out.pop();
  g_tx_busy = true;
  sim::event_arm(g_tx_event, sim::now() + BYTE_TICKS);
  kernel_wake_one_i(&g_out.waiters, MSG_OK);
}

void start_rx() {
  if (g_rx_busy) return;
  if (g_in.full() && console_host_input_waits_for_room()) return;  // typed again when the firmware reads
  int b = console_host_next_input();
  if (b < 0) return;
  g_rx_shift = static_cast<uint8_t>(b);
  g_rx_busy = true;
  sim::event_arm(g_rx_event, sim::now() + BYTE_TICKS);
}

void tx_event(void*) {
  g_tx_done = true;
  sim::irq_pend(IRQ_USART1);
}

void rx_event(void*) {
  g_rx_done = true;
  sim::irq_pend(IRQ_USART1);
}

void usart1_handler() {
  chSysLockFromIsr();
  if (g_tx_done) {
    g_tx_done = false;
    g_tx_busy = false;
    console_host_output(g_tx_shift);
    start_tx_i();
  }
  if (g_rx_done) {
    g_rx_done = false;
    g_rx_busy = false;
    if (!g_in.full()) g_in.push(g_rx_shift);  // a full input queue loses the byte, as the driver does
    kernel_wake_one_i(&g_in.waiters, MSG_OK);
    start_rx();
  }
  chSysUnlockFromIsr();
}

void start_tx_if_started() {
  if (g_started) start_tx_i();
}

}  // namespace

void console_input_available() {
  if (g_started) start_rx();
}

void sdStart(SerialDriver*, const SerialConfig*) {
  if (g_started) return;
  g_started = true;
  g_tx_event.fn = tx_event;
  g_rx_event.fn = rx_event;
  sim::irq_attach(IRQ_USART1, usart1_handler);
  sim::irq_enable(IRQ_USART1, USART1_PRIORITY);
  start_rx();
}

bool SerialDriver::put(uint8_t b, systime_t timeout) { return byte_queue_put(g_out, b, timeout, start_tx_if_started); }

int SerialDriver::get(systime_t timeout) {
  const int b = byte_queue_get(g_in, timeout);
  if (b >= 0) console_input_available();
  return b;
}

void sdPolledPut(uint8_t b) {
  // The data register empties one byte time after the previous polled write; whatever the driver
  // had queued is abandoned, as on the board once interrupts are off.
  static sim::ticks_t ready_at = 0;
  if (sim::now() < ready_at) sim::spin_until(ready_at);
  console_host_output(b);
  ready_at = sim::now() + BYTE_TICKS;
}

namespace sim {
void serial_hold_transmitter(bool hold) {
  chSysLock();
  g_tx_held = hold;
  start_tx_i();
  chSysUnlock();
}
size_t serial_output_queued() { return g_out.count; }
}  // namespace sim
