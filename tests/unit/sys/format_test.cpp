// The kernel formatter: every conversion the firmware relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/stream.h"

namespace {

// Pins down the text that chsnprintf produces, including the points where it differs from the
// standard printf: hexadecimal is always lower case, and floats are truncated to at most nine
// decimals. fmt() formats into a local buffer and returns a string, so each expectation shows one
// format beside its result. The last test calls chsnprintf directly, because it needs small
// buffers and the return value.
template <typename... Args>
std::string fmt(const char* f, Args... args) {
  char buf[128];
  chsnprintf(buf, sizeof buf, f, args...);
  return buf;
}

TEST(Format, Integers) {
  EXPECT_EQ(fmt("%d", -5), "-5");
  EXPECT_EQ(fmt("%i", 42), "42");
  // The smallest int has no positive counterpart in 32 bits, so a formatter that simply negated it
  // would overflow.
  EXPECT_EQ(fmt("%d", static_cast<int>(0x80000000U)), "-2147483648");
  EXPECT_EQ(fmt("%u", 4294967295U), "4294967295");
  EXPECT_EQ(fmt("%x", 255), "ff");
  EXPECT_EQ(fmt("%X", 0xABCU), "abc") << "hexadecimal is always lower case";
  EXPECT_EQ(fmt("%o", 8), "10");
  EXPECT_EQ(fmt("%08x", 0xbeefU), "0000beef");
  EXPECT_EQ(fmt("%ld %lu %li", 7L, 8UL, -9L), "7 8 -9") << "length modifiers are ignored";
}

TEST(Format, WidthsFlagsAndStars) {
  EXPECT_EQ(fmt("[%5d]", 42), "[   42]");
  EXPECT_EQ(fmt("[%-5i]", 42), "[42   ]");
  EXPECT_EQ(fmt("[%05d]", -42), "[-0042]") << "the sign stays in front of the zeros";
  EXPECT_EQ(fmt("[%*d]", 4, 7), "[   7]");
  EXPECT_EQ(fmt("[%-*s]", 6, "ab"), "[ab    ]");
  EXPECT_EQ(fmt("[%-9u]", 12U), "[12       ]");
  EXPECT_EQ(fmt("[%2d]", 12345), "[12345]") << "a width never cuts";
}

TEST(Format, TextAndCharacters) {
  EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
  EXPECT_EQ(fmt("%s", "abc"), "abc");
  // The volatile pointer keeps the compiler from knowing that it is null, so the call is really
  // made with a null argument at run time.
  const char* volatile none = nullptr;
  EXPECT_EQ(fmt("%s", none), "(null)");
  EXPECT_EQ(fmt("%.2s", "abc"), "ab");
  EXPECT_EQ(fmt("%.*s|", 1, "xyz"), "x|");
  EXPECT_EQ(fmt("100%%"), "100%");
}

TEST(Format, FloatsHaveNineTruncatedDigitsAndNoExponent) {
  EXPECT_EQ(fmt("%f", 1.5), "1.500000000");
  EXPECT_EQ(fmt("%.3f", 1.5), "1.500");
  EXPECT_EQ(fmt("%.*f", 2, 3.14159), "3.14");
  EXPECT_EQ(fmt("%f", -0.25), "-0.250000000");
  EXPECT_EQ(fmt("%.12f", 1.5), "1.500000000") << "more than nine digits are nine";
  EXPECT_EQ(fmt("%.2f", 0.999), "0.99") << "truncated, not rounded";
  EXPECT_EQ(fmt("%.3f", 2.0005), "2.000");
  EXPECT_EQ(fmt("%.4f", 0.0012), "0.0011") << "leading fraction zeros kept; the binary value is below 0.0012";
  EXPECT_EQ(fmt("%f", 12345678.0), "12345678.000000000");
  // The number takes 11 characters, so a width of 12 leaves one blank, on the right.
  EXPECT_EQ(fmt("[%-12f]", 1.0), "[1.000000000 ]");
  EXPECT_EQ(fmt("%f", static_cast<double>(static_cast<float>(0.1))), "0.100000001") << "floats print their exact value";
}

TEST(Format, FloatsOutsideTheIntegerRangeDoNotMisbehave) {
  // The integer part is above 2^32, so 32 bits would not hold it.
  EXPECT_EQ(fmt("%f", 1e10), "10000000000.000000000");
  EXPECT_EQ(fmt("%.1f", static_cast<double>(INFINITY)), "inf");
  EXPECT_EQ(fmt("%.1f", static_cast<double>(-INFINITY)), "-inf");
  EXPECT_EQ(fmt("%.1f", static_cast<double>(NAN)), "nan");
}

TEST(Format, SnprintfCutsAndTerminates) {
  char buf[6];
  // Five characters and the terminator fill the buffer; a return value of at least the buffer size
  // tells the caller that text was cut.
  EXPECT_EQ(chsnprintf(buf, sizeof buf, "%s", "abcdefgh"), 8) << "returns the full length";
  EXPECT_STREQ(buf, "abcde");
  // With a size of 1 only the terminator fits, which also wipes the earlier text.
  EXPECT_EQ(chsnprintf(buf, 1, "xyz"), 3);
  EXPECT_STREQ(buf, "");
}

}  // namespace
