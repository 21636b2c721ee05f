// The temperature read-out over the software I2C master and the simulated open-drain bus.
#include <gtest/gtest.h>

#include <climits>

#include "board/i2c.h"
#include "i2c_bus_sim.h"
#include "platform/i2c_pins.h"
#include "platform/kernel.h"
#include "temperature_sensor.h"
#include "vexlo_chibios/util/software_i2c.h"

namespace {

// Checks the temperature read-out end to end: tests place simulated LM75B sensors on the bus,
// enter addresses in the shared sensor_addresses table, call the read-out or board::i2c_exchange,
// and then compare the result with the recorded bus activity. SetUp empties that table and the
// record, so each bus test configures its own slots. The later tests cover the failure paths:
// missing sensor, stuck data line, held clock. The last two tests need no bus traffic and check
// the number conversion and the preconditions of the I2C master.
constexpr uint8_t ADDRESS = 0x48;

class Bus : public testing::Test {
 protected:
  void SetUp() override {
    for (auto& a : temperature_sensor::sensor_addresses) a.reset();
    sim::i2c_clear_record();
  }
  static const sim::I2cRecord& record() { return sim::i2c_record(); }
};

// The sensor is present on the bus but no slot names it, so the result 0 means "no reading" and
// not a temperature.
TEST_F(Bus, NoSensorsConfiguredReadsZeroAndTouchesNoPin) {
  sim::i2c_add_lm75b(ADDRESS, 0x1900);
  EXPECT_EQ(temperature_sensor::get_temperature_K(), 0);
  EXPECT_EQ(record().level_changes, 0U);
}

TEST_F(Bus, SensorReadOverTheBus) {
  sim::i2c_add_lm75b(ADDRESS, 0x1900);
  // Slot 1 is used while slot 0 stays empty, so an empty slot must be skipped and must not end the
  // scan.
  temperature_sensor::sensor_addresses[1] = ADDRESS;
  EXPECT_EQ(temperature_sensor::get_temperature_K(), 298);
  EXPECT_EQ(record().starts, 2U) << "START and repeated START";
  EXPECT_EQ(record().stops, 1U);
  // START, address, register; repeated START, address, two bytes.
  EXPECT_EQ(record().clock_pulses, 1U + 9U + 9U + 1U + 9U + 18U);
  // The master acknowledges the first byte to ask for another and withholds it on the second,
  // which tells the sensor to release the data line before the STOP.
  EXPECT_EQ(record().master_acks, (std::vector<bool>{true, false})) << "the last byte is not acknowledged";
}

TEST_F(Bus, HighestOfTheAnsweringSensors) {
  sim::i2c_add_lm75b(0x48, 0x1900);  // 25 C
  sim::i2c_add_lm75b(0x49, 0x3C80);  // 60.5 C
  temperature_sensor::sensor_addresses[0] = 0x48;
  temperature_sensor::sensor_addresses[1] = 0x4A;  // nobody there
  temperature_sensor::sensor_addresses[2] = 0x49;
  // 60.5 C is cut to 60, and 60 + 273 = 333. The silent 0x4A sits between the two sensors, so a
  // failed slot must not hide the one after it.
  EXPECT_EQ(temperature_sensor::get_temperature_K(), 333);
}

TEST_F(Bus, MissingSensorGivesThreeRecoveriesAndNoReading) {
  temperature_sensor::sensor_addresses[0] = ADDRESS;
  const uint8_t reg = 0;
  uint8_t rx[2];
  EXPECT_EQ(board::i2c_exchange(ADDRESS, &reg, 1, rx, 2), -3);
  // Drops the activity of the direct exchange above, so that the counts below belong to the
  // read-out alone.
  sim::i2c_clear_record();
  EXPECT_EQ(temperature_sensor::get_temperature_K(), 0);
  // Each attempt: START, the address unacknowledged (9 clocks), STOP; each recovery: 16 clocks with
  // the data line released, then a STOP.
  EXPECT_EQ(record().starts, 3U);
  // 3 * 26 = 78 clocks for the three attempts with their recoveries.
  EXPECT_EQ(record().clock_pulses, 3U * (1U + 9U + 16U));
  EXPECT_EQ(record().stops, 3U * 2U);
}

TEST_F(Bus, SensorThatStopsAcknowledgingIsLeftOut) {
  const int sensor = sim::i2c_add_lm75b(ADDRESS, 0x1900);
  sim::i2c_lm75b_set_nack(sensor, true);
  temperature_sensor::sensor_addresses[0] = ADDRESS;
  EXPECT_EQ(temperature_sensor::get_temperature_K(), 0);
  sim::i2c_lm75b_set_nack(sensor, false);
  // The failure is not remembered: the address stays in its slot and the next read-out tries the
  // sensor again.
  EXPECT_EQ(temperature_sensor::get_temperature_K(), 298);
}

TEST_F(Bus, StuckDataLineIsRecoveredByTheRetry) {
  const int sensor = sim::i2c_add_lm75b(ADDRESS, 0xE700);  // -25 C
  temperature_sensor::sensor_addresses[0] = ADDRESS;
  // Nine held clocks are fewer than the sixteen a recovery gives, so one recovery is enough to
  // free the line.
  sim::i2c_lm75b_hold_data_low(sensor, 9);
  const uint8_t reg = 0;
  uint8_t rx[2];
  EXPECT_EQ(board::i2c_exchange(ADDRESS, &reg, 1, rx, 2), -2) << "the data line reads low at START";
  EXPECT_EQ(temperature_sensor::get_temperature_K(), 248);
}

TEST_F(Bus, RecoveryClocksSixteenToThirtyTimes) {
  struct Case {
    unsigned held_clocks;
    unsigned clocks;
  };
  const int sensor = sim::i2c_add_lm75b(ADDRESS, 0);
  // Sixteen clocks are the minimum even on a free line, and 30 the limit on a line that never
  // frees. In between, clocking ends soon after the release: held for 20, stopped at 21.
  for (const Case c : {Case{0, 16}, Case{9, 16}, Case{20, 21}, Case{UINT_MAX, 30}}) {
    sim::i2c_lm75b_hold_data_low(sensor, c.held_clocks);
    sim::i2c_clear_record();
    board::i2c_reset();
    EXPECT_EQ(record().clock_pulses, c.clocks) << "held for " << c.held_clocks;
    EXPECT_EQ(gpio_pin_read(I2C_SCL_PORT, I2C_SCL_PIN), true) << "clock released";
  }
  // The record was cleared in each pass, so this looks at the last case only, the line held for
  // UINT_MAX clocks.
  EXPECT_EQ(record().stops, 0U) << "no STOP can be seen while the data line is held";
  sim::i2c_lm75b_hold_data_low(sensor, 0);
  sim::i2c_clear_record();
  board::i2c_reset();
  EXPECT_EQ(record().stops, 1U);
}

TEST_F(Bus, ClockHeldLowTimesOutAfterTenMilliseconds) {
  sim::i2c_add_lm75b(ADDRESS, 0x1900);
  sim::i2c_hold_clock_low(true);
  const uint8_t reg = 0;
  uint8_t rx[2];
  const systime_t t0 = chTimeNow();
  EXPECT_EQ(board::i2c_exchange(ADDRESS, &reg, 1, rx, 2), -1);
  // US2ST turns 10000 microseconds into system ticks. The check is a lower bound only, since the
  // timeout may end some ticks late.
  EXPECT_GE(chTimeNow() - t0, US2ST(10000));
  sim::i2c_hold_clock_low(false);
  // Once the clock is free, the next exchange works without the test calling i2c_reset.
  EXPECT_EQ(board::i2c_exchange(ADDRESS, &reg, 1, rx, 2), 0);
  EXPECT_EQ(rx[0], 0x19);
  EXPECT_EQ(rx[1], 0x00);
}

TEST(Lm75b, Conversion) {
  struct Case {
    uint16_t raw;
    int kelvin;
  };
  // The high byte counts whole degrees and the fraction is cut towards zero before 273 is added.
  // 0xFE60 is -1.625 C, which becomes -1 and gives 272; rounding down would give 271. 0xFF80 is
  // -0.5 C and gives 273.
  for (const Case c : {Case{0x1900, 298}, Case{0xFF80, 273}, Case{0x0000, 273}, Case{0xFFE0, 273}, Case{0xE700, 248}, Case{0x7D00, 398},
                       Case{0xC900, 218}, Case{0x191F, 298}, Case{0xFE60, 272}, Case{0xFB00, 268}}) {
    const uint8_t raw[2] = {static_cast<uint8_t>(c.raw >> 8), static_cast<uint8_t>(c.raw)};
    EXPECT_EQ(temperature_sensor::convert_lm75b_to_kelvin(raw), c.kelvin) << std::hex << c.raw;
  }
}

TEST(SoftwareI2c, ContractsHalt) {
  os::software_i2c::Master master({I2C_SCL_PORT, I2C_SCL_PIN}, {I2C_SDA_PORT, I2C_SDA_PIN}, 10000, 10);
  // EXPECT_EXIT runs its statement in a child process, so the halt leaves this master untouched
  // and the test can go on to start it.
  EXPECT_EXIT(master.stop(), testing::ExitedWithCode(3), "started_");
  ASSERT_EQ(master.start(), os::software_i2c::Master::OK);
  EXPECT_EXIT(master.writeAddress7Bit(128, false), testing::ExitedWithCode(3), "address < 128U");
}

}  // namespace
