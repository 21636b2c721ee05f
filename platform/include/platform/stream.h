// Byte streams and the kernel formatter. The formatter's conversions are exactly:
// %d %i %u %x %X (lower-case digits) %o %c %s %f %%; flags '-' and '0'; width and precision as
// digits or '*'; 'l'/'L' accepted and ignored (integers are 32-bit). %f prints "-", the integer
// part, "." and the precision's count of fraction digits (9 when absent or above 9), truncated,
// never in exponent form.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/kernel.h"

struct BaseSequentialStream {
  // Writes one byte; returns false when the byte could not be taken within the timeout.
  virtual bool put(uint8_t b, systime_t timeout) = 0;
  // Reads one byte; returns -1 on timeout.
  virtual int get(systime_t timeout) = 0;

 protected:
  ~BaseSequentialStream() = default;
};

// Fixed buffer stream for chsnprintf: extra bytes are dropped.
struct MemoryStream final : BaseSequentialStream {
  MemoryStream(char* buffer, size_t size) : buf(buffer), capacity(size) {}
  bool put(uint8_t b, systime_t timeout) override;
  int get(systime_t timeout) override;
  char* buf;
  size_t capacity;
  size_t length = 0;
};

// Formats into a stream with the given per-byte timeout; returns the number of characters produced
// (including those the stream refused).
int chvprintf_timeout(BaseSequentialStream* chp, systime_t timeout, const char* fmt, va_list ap);
int chvprintf(BaseSequentialStream* chp, const char* fmt, va_list ap);
int chprintf(BaseSequentialStream* chp, const char* fmt, ...) __attribute__((format(__printf__, 2, 3)));
// Always zero-terminates when size > 0; returns the length the full text would have.
int chsnprintf(char* str, size_t size, const char* fmt, ...) __attribute__((format(__printf__, 3, 4)));
int chvsnprintf(char* str, size_t size, const char* fmt, va_list ap);
