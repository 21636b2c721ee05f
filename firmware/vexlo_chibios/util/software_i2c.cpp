/*
 * Drives an I2C bus by switching two GPIO lines and sleeping between the edges. exchange builds a
 * transaction from start, byte transfers and stop; bytes are made of writeBit and readBit, which
 * leave the clock low after success. started_ records an outstanding START and decides whether a
 * STOP is due.
 */
#include "vexlo_chibios/util/software_i2c.h"

#include "platform/i2c_pins.h"
#include "platform/kernel.h"
#include "vexlo_chibios/sys/sys.h"

namespace os::software_i2c {

void I2CPin::set() const { gpio_pin_set(port_, pin_); }
void I2CPin::clear() const { gpio_pin_clear(port_, pin_); }
bool I2CPin::get() const { return gpio_pin_read(port_, pin_); }

Master::~Master() {
  if (started_) stop();
  sda_.set();
  scl_.set();
}

void Master::delay() const { usleep(delay_usec_); }

// Waits while a slave holds the clock low. The level is tested before the first sleep, so an
// unstretched clock costs no tick.
bool Master::sclWait() const {
  const systime_t started_at = chTimeNow();
  const systime_t timeout = US2ST(clock_stretch_timeout_usec_);
  for (;;) {
    if (scl_.get()) return true;
    chThdSleep(1);
    if (chTimeNow() - started_at > timeout) return false;
  }
}

Master::Result Master::start() {
  // Releasing SDA before SCL lets the same code make a repeated START when the clock is still low
  // from the previous bit.
  sda_.set();
  delay();
  scl_.set();
  if (!sclWait()) return Timeout;
  delay();
  // A released line that reads low is being held by another device.
  if (!sda_.get()) return ArbitrationLost;
  sda_.clear();
  delay();
  scl_.clear();
  delay();
  started_ = true;
  return OK;
}

void Master::stop() {
  OS_ASSERT(started_);
  sda_.clear();
  delay();
  scl_.set();
  if (!sclWait()) return;
  delay();
  sda_.set();
  delay();
  // started_ is cleared only once SDA really reads high; otherwise, as after a clock timeout, it
  // stays set and stop() may be called again.
  if (sda_.get()) {
    delay();
    started_ = false;
  }
}

Master::Result Master::writeBit(bool bit) {
  if (bit) {
    sda_.set();
  } else {
    sda_.clear();
  }
  delay();
  scl_.set();
  delay();
  if (!sclWait()) return Timeout;
  if (bit && !sda_.get()) return ArbitrationLost;
  scl_.clear();
  return OK;
}

Master::Result Master::readBit(bool& out) {
  sda_.set();
  delay();
  scl_.set();
  if (!sclWait()) return Timeout;
  delay();
  out = sda_.get();
  scl_.clear();
  return OK;
}

Master::Result Master::writeByte(uint8_t byte) {
  OS_ASSERT(started_);
  for (int bit = 7; bit >= 0; bit--) {
    const Result res = writeBit(((byte >> bit) & 1) != 0);
    if (res != OK) return res;
  }
  // The ninth bit belongs to the receiver: low acknowledges, high is a NACK.
  bool nack = true;
  const Result res = readBit(nack);
  if (res != OK) return res;
  return nack ? NACK : OK;
}

Master::Result Master::readByte(uint8_t& out, bool ack) {
  OS_ASSERT(started_);
  uint8_t value = 0;
  for (int i = 0; i < 8; i++) {
    bool bit = false;
    const Result res = readBit(bit);
    if (res != OK) return res;
    value = static_cast<uint8_t>(value << 1 | (bit ? 1 : 0));
  }
  out = value;
  // The acknowledge is a low bit, hence the inversion. The byte is already in out even if this bit
  // fails.
  return writeBit(!ack);
}

Master::Result Master::writeAddress7Bit(uint8_t address, bool read) {
  OS_ASSERT(address < 128U);
  return writeByte(static_cast<uint8_t>(address << 1 | (read ? 1 : 0)));
}

// No STOP separates the two phases, so the second start() is a repeated one. With both sizes zero
// the bus is not touched and the result is OK.
Master::Result Master::exchange(uint8_t address, const uint8_t* tx_data, uint16_t tx_size, uint8_t* rx_data, uint16_t rx_size) {
  auto fail = [this](Result res) {
    if (started_) stop();
    return res;
  };
  if (tx_size != 0) {
    Result res = start();
    if (res == OK) res = writeAddress7Bit(address, false);
    for (uint16_t i = 0; res == OK && i < tx_size; i++) res = writeByte(tx_data[i]);
    if (res != OK) return fail(res);
  }
  if (rx_size != 0) {
    Result res = start();
    if (res == OK) res = writeAddress7Bit(address, true);
    for (uint16_t i = 0; res == OK && i < rx_size; i++) res = readByte(rx_data[i], i + 1 < rx_size);
    if (res != OK) return fail(res);
  }
  if (started_) stop();
  return OK;
}

}  // namespace os::software_i2c
