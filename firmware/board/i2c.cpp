/*
 * Software I2C transfers and recovery of a stuck bus. Each call takes its lock and builds a new
 * master on the stack, so no bus state is carried from one call to the next.
 */
#include "board/i2c.h"

#include "platform/i2c_pins.h"
#include "vexlo_chibios/sys/mutex.h"
#include "vexlo_chibios/util/software_i2c.h"

namespace board {

namespace {

using os::software_i2c::Master;

constexpr unsigned CLOCK_STRETCH_TIMEOUT_USEC = 10000;
constexpr unsigned DELAY_USEC = 10;
constexpr int RECOVERY_MAX_CLOCKS = 30;
constexpr int RECOVERY_MIN_CLOCKS = 16;

os::Mutex exchange_mutex;
os::Mutex reset_mutex;

Master makeMaster() { return Master({I2C_SCL_PORT, I2C_SCL_PIN}, {I2C_SDA_PORT, I2C_SDA_PIN}, CLOCK_STRETCH_TIMEOUT_USEC, DELAY_USEC); }

}  // namespace

int i2c_exchange(uint8_t address, const uint8_t* tx_data, uint16_t tx_size, uint8_t* rx_data, uint16_t rx_size) {
  os::MutexLocker locker(exchange_mutex);
  Master master = makeMaster();
  // Negating the master's result keeps 0 as success and turns code 2 into -2.
  return -static_cast<int>(master.exchange(address, tx_data, tx_size, rx_data, rx_size));
}

void i2c_reset() {
  os::MutexLocker locker(reset_mutex);
  Master master = makeMaster();
  for (int clock = 1; clock <= RECOVERY_MAX_CLOCKS; clock++) {
    bool data = false;
    (void)master.readBit(data);
    // A high data line at clock 5 is ignored; at clock 20 it ends the loop, and a line held low
    // runs to clock 30.
    if (clock >= RECOVERY_MIN_CLOCKS && data) break;
  }
  master.delay();
  // This master has sent no START, so it is told to take the bus as started before the STOP.
  master.assumeStarted();
  master.stop();
}

}  // namespace board
