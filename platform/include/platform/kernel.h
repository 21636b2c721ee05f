// Kernel interface used by the firmware: static threads, 5000 Hz tick, priorities, mutexes with
// priority inheritance, event sources, lock sections and the system halt. One implementation per
// build: the virtual-time kernel of the simulator or the Cortex-M3 port. None of these functions may
// be called from the motor interrupts (NVIC priority 0), which run above the kernel's mask.
#pragma once

#include <cstddef>
#include <cstdint>

using systime_t = uint32_t;  // kernel ticks, wraps
using syssts_t = uint32_t;   // lock status saved by chSysGetStatusAndLockX
using tprio_t = uint8_t;
using eventmask_t = uint32_t;
using msg_t = int32_t;

constexpr uint32_t CH_FREQUENCY = 5000;  // ticks per second
constexpr tprio_t IDLEPRIO = 1;
constexpr tprio_t LOWPRIO = 2;
constexpr tprio_t NORMALPRIO = 64;
constexpr tprio_t HIGHPRIO = 127;

constexpr systime_t TIME_IMMEDIATE = 0;
constexpr systime_t TIME_INFINITE = 0xFFFFFFFFU;
constexpr eventmask_t ALL_EVENTS = 0xFFFFFFFFU;

constexpr msg_t MSG_OK = 0;
constexpr msg_t MSG_TIMEOUT = -1;

// Conversions round up, as the firmware's sleep and timeout arithmetic expects.
constexpr systime_t MS2ST(uint32_t ms) { return static_cast<systime_t>((static_cast<uint64_t>(ms) * CH_FREQUENCY + 999U) / 1000U); }
constexpr systime_t S2ST(uint32_t s) { return static_cast<systime_t>(static_cast<uint64_t>(s) * CH_FREQUENCY); }
constexpr systime_t US2ST(uint32_t us) { return static_cast<systime_t>((static_cast<uint64_t>(us) * CH_FREQUENCY + 999999U) / 1000000U); }

struct Thread;
using tfunc_t = void (*)(void* arg);

// Thread working area: the stack of a static thread.
#define THD_WORKING_AREA(name, size) alignas(8) static uint8_t name[(size)]

// System start: after chSysInit() the caller is the main thread at NORMALPRIO.
void halInit();
void chSysInit();

// Creates and starts a thread on a static working area. Never fails: an unusable area halts.
Thread* chThdCreateStatic(void* wa, size_t size, tprio_t prio, tfunc_t fn, void* arg);
Thread* chThdSelf();
void chRegSetThreadName(const char* name);
const char* chRegGetThreadName(const Thread* tp);  // null when unnamed
tprio_t chThdGetPriority();
tprio_t chThdSetPriority(tprio_t newprio);  // returns the old priority
void chThdSleep(systime_t ticks);           // 0 halts with "chThdSleepS"
systime_t chTimeNow();

// Lock sections. chSysLock masks every kernel-aware interrupt (NVIC priority 2..15); priorities 0
// and 1 still run. Suspend is the same mask taken where the kernel state need not be consistent;
// chSysDisable masks everything (PRIMASK); chSysEnable leaves either.
void chSysLock();
void chSysUnlock();
void chSysLockFromIsr();
void chSysUnlockFromIsr();
void chSysSuspend();
void chSysEnable();
void chSysDisable();
// The lock from any context, thread or interrupt, inside or outside a lock section: returns the
// status to give back to chSysRestoreStatusX, which leaves the lock only if this call entered it.
syssts_t chSysGetStatusAndLockX();
void chSysRestoreStatusX(syssts_t status);

// Stops the system for good: interrupts off, the halt hook runs, the reason is kept as the panic
// message. Never returns.
[[noreturn]] void chSysHalt(const char* reason);
const char* chSysGetPanicMessage();

// Kernel halt hook, provided by the firmware; runs with interrupts disabled.
extern "C" void vchSysHaltHook(const char* reason);

// Mutex with priority inheritance; not recursive at this level.
struct Mutex {
  Thread* owner = nullptr;
  Thread* queue = nullptr;  // waiters, highest priority first
  Mutex* next = nullptr;    // the owner's list of held mutexes
};
void chMtxInit(Mutex* mp);
void chMtxLock(Mutex* mp);
void chMtxUnlock(Mutex* mp);  // unlocks mp, which must be the most recently locked mutex of the caller

// Event sources: a broadcast sets the listener's bits on its thread; a wait returns the bits that
// were pending (and clears them) or 0 on timeout.
struct EventListener {
  EventListener* next = nullptr;
  Thread* thread = nullptr;
  eventmask_t mask = 0;
};
struct EventSource {
  EventListener* listeners = nullptr;
};
void chEvtInit(EventSource* esp);
void chEvtRegisterMask(EventSource* esp, EventListener* elp, eventmask_t mask);
void chEvtUnregister(EventSource* esp, EventListener* elp);
void chEvtBroadcast(EventSource* esp);
void chEvtBroadcastFromIsr(EventSource* esp);
eventmask_t chEvtWaitAnyTimeout(eventmask_t mask, systime_t timeout);
eventmask_t chEvtGetAndClearEvents(eventmask_t mask);
