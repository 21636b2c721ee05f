// Decimal text to number without the C library's conversion, which takes heap memory for long
// mantissas; the firmware has no heap, and there that request halts the system.
#pragma once

namespace os::decimal {

// Reads a decimal number as strtof reads one: leading white space, an optional sign, digits with an
// optional fraction, an optional exponent; reading stops at the first character that does not fit,
// and text without digits gives 0. Hexadecimal, "inf" and "nan" are not numbers here (0). Beyond
// the float range the result is an infinity of the sign, below it a zero. A null text halts.
// Callable from any thread; no state; cost linear in the length of the text, plus at most three
// double-precision multiplications or divisions.
float parseFloat(const char* text);

}  // namespace os::decimal
