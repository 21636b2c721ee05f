// Language run-time hooks of a firmware without heap, exceptions or static destructors (board
// build only: the host build keeps the host's C++ run-time, which the simulator and the test
// programs need).
#include <cstddef>

#include "vexlo_chibios/sys/sys.h"

// These replace the run-time library's own definitions, which its public headers do not declare.
#pragma GCC diagnostic ignored "-Wmissing-declarations"

void operator delete(void*) noexcept { os::panic("delete"); }
void operator delete(void*, std::size_t) noexcept { os::panic("delete"); }

namespace std {
[[noreturn]] void __throw_bad_exception() { os::panic("throw"); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { os::panic("throw"); }
[[noreturn]] void __throw_bad_function_call() { __throw_bad_exception(); }
}  // namespace std

extern "C" {
int __aeabi_atexit(void*, void (*)(void*), void*) { return 0; }
struct _reent;
void* _calloc_r(_reent*, std::size_t, std::size_t) { return nullptr; }
}
