// Number text for the simulator's traces, written straight into a buffer: the same characters as
// printf's "%.Nf" and "%d" (round half to even on the exact binary value, a minus sign on negative
// values and negative zero), without the C library's general formatting machinery. Cost: a few
// dozen instructions per number.
#pragma once

#include <cstddef>

namespace sim {

// Longest text of one number: a value near the largest double with 9 decimals.
constexpr size_t FIXED_TEXT_MAX = 330;
// Up to 9 decimals. Writes at most FIXED_TEXT_MAX characters (at most 32 below 2^53), no
// terminator; returns how many.
size_t fixed_text(char* out, double value, int decimals);
size_t int_text(char* out, long value);

}  // namespace sim
