// Decimal text to float: the same value as the C library's strtof for decimal numbers, whatever
// their length, and 0 for what the firmware does not take as a number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vexlo_chibios/util/decimal.h"

namespace {

uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// Same float as strtof, bit for bit (so signs of zero and infinities too).
void expect_as_strtof(const std::string& text) {
  EXPECT_EQ(bits(os::decimal::parseFloat(text.c_str())), bits(std::strtof(text.c_str(), nullptr))) << '"' << text << '"';
}

TEST(Decimal, ReadsNumbersAsStrtofDoes) {
  for (const char* text :
       {"0.3",    "14.5",  "-5",    "70000",  "1e30",   "0.2",     "  \t12abc",  "+7",       "-0",     ".5",     "5.",
        "-.25e1", "1e",    "1e+",   "2E-3x",  "1e-0",   "007",     "0.000001",   "3.4e38",   "3.5e38", "1e39",   "1.2e-38",
        "1e-45",  "7e-46", "1e-46", "-1e400", "1e-400", "65535.9", "2147483648", "16777217", "0.1e1",  "100e-2", "\n\v\f\r3"}) {
    expect_as_strtof(text);
  }
}

TEST(Decimal, LongTextsNeedNoMoreThanTheirLeadingDigits) {
  expect_as_strtof("0.1234567890123456789");
  expect_as_strtof(std::string(199, '1'));
  expect_as_strtof("0." + std::string(150, '0') + "1e160");
  expect_as_strtof("1" + std::string(38, '0'));
  expect_as_strtof(std::string(60, '0') + "42." + std::string(100, '0'));
  expect_as_strtof("3.14159265358979323846264338327950288419716939937510");
  expect_as_strtof("1e99999999999999999999");
  expect_as_strtof("-1e-99999999999999999999");
}

TEST(Decimal, AgreesWithStrtofOverTheFloatRange) {
  // Up to nine significant digits (a float's worth) at every decimal exponent of the range.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  char text[64];
  for (int exponent = -50; exponent <= 40; exponent++) {
    for (int i = 0; i < 200; i++) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      const unsigned mantissa = static_cast<unsigned>(state % 1000000000U);
      snprintf(text, sizeof text, "%s%u.%ue%d", (state >> 40) & 1 ? "-" : "", mantissa / 1000, mantissa % 1000, exponent);
      expect_as_strtof(text);
    }
  }
}

TEST(Decimal, WhatIsNoDecimalNumberGivesZero) {
  for (const char* text : {"", "x", "-", "+", ".", "e5", "-e5", "nan", "inf", "-infinity", "+-1", "0x10"}) {
    EXPECT_EQ(bits(os::decimal::parseFloat(text)), 0U) << '"' << text << '"';
  }
}

}  // namespace
