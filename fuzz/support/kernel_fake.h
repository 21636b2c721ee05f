// The kernel of a fuzz target: one host thread, no time passing, no interrupts. It keeps the
// contracts of platform/kernel.h that a parser relies on and halts (abort) where the real kernel
// halts, so that a broken contract is a finding rather than silence:
//   - mutexes: a lock of a held mutex can never be granted in a single thread (a deadlock), an
//     unlock must name the caller's most recently locked mutex;
//   - threads: chThdCreateStatic runs the new thread to its end before it returns, which is how the
//     real kernel schedules a thread of higher priority that never blocks; the caller is the main
//     thread again afterwards;
//   - events: a broadcast sets the listeners' bits on their threads, read back with
//     chEvtGetAndClearEvents;
//   - time: no thread sleeps, so chTimeNow stays at 0.
// A halt (chSysHalt, os::panic, a failed assertion) prints the reason and aborts.
#pragma once

namespace fuzz {

// Mutexes the current thread holds; 0 between operations of the code under test.
unsigned held_mutexes();

}  // namespace fuzz
