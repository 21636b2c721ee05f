// The board's I2C bus: a software master on PB8 (clock) and PB9 (data), 10 us between line
// changes, clock stretching up to 10 ms. Thread code only; each call sleeps while it clocks.
#pragma once

#include <cstdint>

namespace board {

// One transaction with the 7-bit address: sends tx_size bytes, then receives rx_size bytes.
// 0 on success, -1 clock-stretch timeout, -2 arbitration lost, -3 no acknowledgement.
// Callers are serialised by a lock of its own.
int i2c_exchange(uint8_t address, const uint8_t* tx_data, uint16_t tx_size, uint8_t* rx_data, uint16_t rx_size);

// Frees a bus whose slave holds the data line low: 16 to 30 clocks (ending at the first released
// data line from the 16th on), then a STOP. Serialised by a lock of its own.
void i2c_reset();

}  // namespace board
