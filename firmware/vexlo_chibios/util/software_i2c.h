// A bit-banged I2C master on two open-drain GPIO lines. Every wait sleeps (a delay or a
// clock-stretch poll ends at the next kernel tick), so a transaction blocks only its caller: one
// bit takes up to about 0.4 ms. One Master per bus operation, used by one thread; thread code only.
#pragma once

#include <cstdint>

namespace os::software_i2c {

struct I2CPin {
  unsigned port_;
  unsigned pin_;
  void set() const;    // releases the line
  void clear() const;  // drives it low
  bool get() const;    // level on the line
};

class Master {
 public:
  enum Result {
    OK = 0,
    Timeout = 1,
    ArbitrationLost = 2,
    NACK = 3
  };

  Master(I2CPin scl, I2CPin sda, unsigned clock_stretch_timeout_usec, unsigned delay_usec)
      : scl_(scl), sda_(sda), clock_stretch_timeout_usec_(clock_stretch_timeout_usec), delay_usec_(delay_usec) {}
  // Sends a STOP if a START is outstanding, then releases both lines.
  ~Master();
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;

  // One transaction: the bytes to send (if any) to the address, then, after a repeated START, the
  // bytes to receive (if any), every one acknowledged but the last; then STOP. The first error
  // ends it (with a STOP when one is due) and is returned.
  Result exchange(uint8_t address, const uint8_t* tx_data, uint16_t tx_size, uint8_t* rx_data, uint16_t rx_size);

  // Bus primitives. stop, writeByte and readByte need an outstanding START (assertion).
  Result start();
  void stop();
  Result writeBit(bool bit);
  Result readBit(bool& out);
  Result writeByte(uint8_t byte);
  Result readByte(uint8_t& out, bool ack);
  Result writeAddress7Bit(uint8_t address, bool read);  // address below 128 (assertion)

  void delay() const;
  // Bus recovery: lets stop() send a STOP although this master sent no START.
  void assumeStarted() { started_ = true; }

 private:
  bool sclWait() const;

  const I2CPin scl_;
  const I2CPin sda_;
  bool started_ = false;
  const unsigned clock_stretch_timeout_usec_;
  const unsigned delay_usec_;
};

}  // namespace os::software_i2c
