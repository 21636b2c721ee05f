// The fuzz targets' oracle: a broken expectation prints what broke and aborts, which libFuzzer
// reports as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void check(bool condition, const char* expectation) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", expectation);
    std::abort();
  }
}

}  // namespace fuzz
