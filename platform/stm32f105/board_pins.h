// Pin set-up of the board's GPIO drivers that runs at halInit.
#pragma once

// Releases the software I2C lines (PB8, PB9) and makes them open-drain outputs.
void i2c_pins_init();
// Makes the status input (PA6) an input with pull-down.
void status_input_init();
