// Boot check on an emulated Cortex-M3: the board's reset path, kernel, USART1 driver and the
// shell, with the firmware's console output and halt path. The emulated board has no clock tree,
// oscillators or pin remapping, so those steps are empty here. Its USART raises no interrupt when
// the transmitter empties (only on reception), so a thread just above idle pends the USART1 line
// in a loop: the driver's interrupt then finds the transmit register empty, as it would on the chip.
// Commands besides the shell's own:
//   kernel    runs the kernel checks below once on the real context switch and prints the outcome
//   halt      halts with a reason, so the panic report comes out through the polled USART
//   overflow  runs a thread past the end of its stack, which the next context switch must catch
//   fault     executes an undefined instruction, which the usage fault handler reports
//   numbers   prints three rand() values after srand(argument) and atof() of the other arguments
//             in thousandths, with the C library as the image links it
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "clock.h"
#include "platform/irq.h"
#include "platform/kernel.h"
#include "platform/serial.h"
#include "platform/shell.h"
#include "vexlo_chibios/sys/mutex.h"
#include "platform_hal/registers.h"
#include "vexlo_chibios/sys/sys.h"

void clock_init() {}
extern "C" void __early_init() {}
extern "C" void boardInit() {}
void os::applicationHaltHook() {}

// No motor or CAN hardware here: their lines keep the board's unhandled-vector loop.
extern "C" {
void unhandled_vector();
void ADC1_2_IRQHandler() { unhandled_vector(); }
void TIM4_IRQHandler() { unhandled_vector(); }
void TIM6_IRQHandler() { unhandled_vector(); }
void CAN1_RX0_IRQHandler() { unhandled_vector(); }
void CAN1_RX1_IRQHandler() { unhandled_vector(); }
void CAN2_RX0_IRQHandler() { unhandled_vector(); }
void CAN2_RX1_IRQHandler() { unhandled_vector(); }
}

namespace {

constexpr tprio_t SHELL_PRIO = 10;
constexpr tprio_t BELOW_SHELL = 5;
constexpr size_t WA_SIZE = 384;
THD_WORKING_AREA(g_shell_wa, 1024);
THD_WORKING_AREA(g_helper_wa, WA_SIZE);
THD_WORKING_AREA(g_holder_wa, WA_SIZE);
THD_WORKING_AREA(g_sender_wa, WA_SIZE);
THD_WORKING_AREA(g_kicker_wa, 256);

void kick_transmitter(void*) {
  for (;;) reg::nvic().ispr[IRQ_USART1 / 32] = 1U << (IRQ_USART1 % 32);
}

volatile bool g_helper_ran = false;
void helper(void*) { g_helper_ran = true; }

// A thread of higher priority runs before its creator goes on, and may end.
bool preempts() {
  chThdCreateStatic(g_helper_wa, sizeof g_helper_wa, SHELL_PRIO + 1, helper, nullptr);
  return g_helper_ran;
}

bool sleeps() {
  const systime_t t0 = chTimeNow();
  chThdSleep(50);
  const systime_t slept = chTimeNow() - t0;
  return slept >= 50 && slept <= 52;
}

Mutex g_mutex;
volatile tprio_t g_holder_prio_locked = 0;
volatile tprio_t g_holder_prio_unlocked = 0;
void holder(void*) {
  chMtxLock(&g_mutex);
  chThdSleep(20);
  g_holder_prio_locked = chThdGetPriority();  // raised by the shell waiting for the mutex
  chMtxUnlock(&g_mutex);
  g_holder_prio_unlocked = chThdGetPriority();
}

bool inherits_priority() {
  chMtxInit(&g_mutex);
  chThdCreateStatic(g_holder_wa, sizeof g_holder_wa, BELOW_SHELL, holder, nullptr);
  chThdSleep(1);  // the holder takes the mutex
  chMtxLock(&g_mutex);
  chMtxUnlock(&g_mutex);
  chThdSleep(1);  // the holder finishes
  return g_holder_prio_locked == SHELL_PRIO && g_holder_prio_unlocked == BELOW_SHELL;
}

EventSource g_source;
void sender(void*) {
  chThdSleep(5);
  chEvtBroadcast(&g_source);
}

bool events_wait_and_time_out() {
  chEvtInit(&g_source);
  EventListener listener;
  chEvtRegisterMask(&g_source, &listener, 4);
  const systime_t t0 = chTimeNow();
  const bool timed_out = chEvtWaitAnyTimeout(ALL_EVENTS, 10) == 0 && chTimeNow() - t0 >= 10;
  chThdCreateStatic(g_sender_wa, sizeof g_sender_wa, BELOW_SHELL, sender, nullptr);
  const bool woken = chEvtWaitAnyTimeout(ALL_EVENTS, 1000) == 4;
  chEvtUnregister(&g_source, &listener);
  return timed_out && woken;
}

struct KernelCheck {
  const char* name;
  bool (*run)();
};
constexpr KernelCheck KERNEL_CHECKS[] = {
    {"preemption", preempts},
    {"sleep", sleeps},
    {"priority inheritance", inherits_priority},
    {"events", events_wait_and_time_out},
};

void cmd_kernel(BaseSequentialStream*, int, char*[]) {
  int failures = 0;
  for (const KernelCheck& c : KERNEL_CHECKS) {
    const bool ok = c.run();
    printf("%s: %s\n", c.name, ok ? "ok" : "FAILED");
    failures += ok ? 0 : 1;
  }
  printf("kernel checks %s\n", failures == 0 ? "passed" : "failed");
}

void cmd_halt(BaseSequentialStream*, int, char*[]) { os::panic("halt requested"); }

// The overflowing thread's working area, with room below it that the overflow may spoil.
struct OverflowArea {
  uint8_t spoiled[512];
  uint8_t stack[256];
};
alignas(8) OverflowArea g_overflow_area;

void overflow(void*) {
  chRegSetThreadName("overflow");
  volatile uint8_t beyond[512];  // in use across the switch below
  beyond[0] = 1;
  chThdSleep(beyond[0]);
  beyond[1] = beyond[0];
}

void cmd_overflow(BaseSequentialStream*, int, char*[]) {
  chThdCreateStatic(g_overflow_area.stack, sizeof g_overflow_area.stack, SHELL_PRIO + 1, overflow, nullptr);
}

void cmd_numbers(BaseSequentialStream*, int argc, char* argv[]) {
  if (argc < 1) return;
  srand(static_cast<unsigned>(atoi(argv[0])));
  for (int i = 0; i < 3; i++) printf("rand %d\n", rand());
  for (int i = 1; i < argc; i++) printf("atof %d\n", static_cast<int>(atof(argv[i]) * 1000.0));
}

extern "C" __attribute__((noinline)) void boot_check_undefined_instruction() { asm volatile("udf #0"); }

void cmd_fault(BaseSequentialStream*, int, char*[]) { boot_check_undefined_instruction(); }

constexpr ShellCommand COMMANDS[] = {{"kernel", cmd_kernel}, {"halt", cmd_halt},       {"overflow", cmd_overflow},
                                     {"fault", cmd_fault},   {"numbers", cmd_numbers}, {nullptr, nullptr}};
const ShellConfig SHELL_CONFIG{&SD1, COMMANDS};

}  // namespace

int main() {
  chSysInit();
  sdStart(&SD1, nullptr);
  chThdCreateStatic(g_kicker_wa, sizeof g_kicker_wa, IDLEPRIO + 1, kick_transmitter, nullptr);
  printf("boot check: kernel running\n");
  shellInit();
  shellCreateStatic(&SHELL_CONFIG, g_shell_wa, sizeof g_shell_wa, SHELL_PRIO);
  for (;;) chThdSleep(S2ST(1));
}
