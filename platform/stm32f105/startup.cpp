// Reset path and vector table of the application image.
//
// The boot-loader starts the application at its vector table (0x0800F000) with whatever state it
// leaves; the reset path makes its own: interrupts off, vector table base, main stack for
// exceptions and the process stack for the main thread, peripherals reset and the clock tree
// (clock_init), the firmware's __early_init, initialised and zeroed data, static constructors,
// main. The shared record above the data is never written here.
#include <array>
#include <cstdint>

#include "clock.h"
#include "platform/image_layout.h"
#include "platform/irq.h"
#include "platform/startup.h"
#include "platform_hal/registers.h"

using Handler = void (*)();

// Symbols of the linker script.
extern "C" {
extern uint32_t __main_stack_end__[];
extern uint32_t __process_stack_end__[];
extern uint32_t __data_load__[];
extern uint32_t __data_start__[];
extern uint32_t __data_end__[];
extern uint32_t __bss_start__[];
extern uint32_t __bss_end__[];
extern Handler __init_array_start[];
extern Handler __init_array_end[];
}
int firmware_main() asm("main");

namespace {

constexpr unsigned NUM_SYSTEM_VECTORS = 16;
constexpr unsigned NUM_IRQ_VECTORS = 72;  // the device's 68 lines, rounded up to a multiple of eight

}  // namespace

extern "C" {

// Handle of this module for the destructor registrations of static objects, which are never run.
__attribute__((visibility("hidden"))) void* __dso_handle = nullptr;

// A vector without a handler is an endless loop.
void unhandled_vector() {
  for (;;) {}
}

// Handlers of the board drivers; those of the firmware are declared with the interrupt lines, and a
// missing one fails the link. The unhandled loop stands in for the core's unused ones.
void SVC_Handler() __attribute__((weak, alias("unhandled_vector")));
void DebugMon_Handler() __attribute__((weak, alias("unhandled_vector")));
void PendSV_Handler();
void SysTick_Handler();
void USART1_IRQHandler();

[[noreturn]] void Reset_Handler();
[[noreturn]] void start_application();

}  // extern "C"

namespace {

void copy_words(uint32_t* dst, const uint32_t* src, const uint32_t* end) {
  while (dst < end) *dst++ = *src++;
}

void zero_words(uint32_t* dst, const uint32_t* end) {
  while (dst < end) *dst++ = 0;
}

// Nothing the boot-loader left enabled may interrupt the start-up: the tick, pending and enabled
// interrupt lines.
void quiesce_core() {
  reg::systick().ctrl = 0;
  reg::Nvic& nvic = reg::nvic();
  for (unsigned i = 0; i < 8; i++) {
    nvic.icer[i] = 0xFFFFFFFFU;
    nvic.icpr[i] = 0xFFFFFFFFU;
  }
  reg::scb().icsr = reg::ICSR_PENDSVCLR | reg::ICSR_PENDSTCLR;
}

void run_constructors() {
  for (Handler* h = __init_array_start; h < __init_array_end; h++) (*h)();
}

constexpr std::array<Handler, NUM_IRQ_VECTORS> irq_vectors() {
  std::array<Handler, NUM_IRQ_VECTORS> v{};
  for (Handler& h : v) h = unhandled_vector;
  v[IRQ_ADC1_2] = ADC1_2_IRQHandler;
  v[IRQ_CAN1_RX0] = CAN1_RX0_IRQHandler;
  v[IRQ_CAN1_RX1] = CAN1_RX1_IRQHandler;
  v[IRQ_TIM4] = TIM4_IRQHandler;
  v[IRQ_USART1] = USART1_IRQHandler;
  v[IRQ_TIM6] = TIM6_IRQHandler;
  v[IRQ_CAN2_RX0] = CAN2_RX0_IRQHandler;
  v[IRQ_CAN2_RX1] = CAN2_RX1_IRQHandler;
  return v;
}

struct VectorTable {
  uint32_t* initial_sp;
  Handler system[NUM_SYSTEM_VECTORS - 1];
  std::array<Handler, NUM_IRQ_VECTORS> irq;
};
static_assert(sizeof(VectorTable) == IMAGE_DESCRIPTOR_OFFSET, "the application descriptor follows the vector table");

}  // namespace

__attribute__((section(".vectors"), used)) constexpr VectorTable vector_table = {
    __main_stack_end__,
    {
        Reset_Handler,
        NMI_Handler,
        HardFault_Handler,
        MemManage_Handler,
        BusFault_Handler,
        UsageFault_Handler,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        SVC_Handler,
        DebugMon_Handler,
        nullptr,
        PendSV_Handler,
        SysTick_Handler,
    },
    irq_vectors(),
};

namespace {

void configure_core() {
  reg::Scb& scb = reg::scb();
  scb.vtor = reinterpret_cast<uint32_t>(&vector_table);
  scb.ccr |= reg::CCR_STKALIGN;
  scb.shcsr |= reg::SHCSR_MEMFAULTENA | reg::SHCSR_BUSFAULTENA | reg::SHCSR_USGFAULTENA;
}

}  // namespace

// Both stacks are set here, whatever the boot-loader left: exceptions use the main stack, thread
// mode continues on the process stack (the main thread's) with CONTROL.SPSEL.
extern "C" __attribute__((naked)) void Reset_Handler() {
  asm volatile(
      "cpsid i\n"
      "ldr r0, =__main_stack_end__\n"
      "msr msp, r0\n"
      "ldr r0, =__process_stack_end__\n"
      "msr psp, r0\n"
      "movs r0, #2\n"
      "msr control, r0\n"
      "isb\n"
      "b start_application\n");
}

extern "C" void start_application() {
  quiesce_core();
  configure_core();
  clock_init();
  __early_init();
  copy_words(__data_start__, __data_load__, __data_end__);
  zero_words(__bss_start__, __bss_end__);
  run_constructors();
  firmware_main();
  for (;;) {}
}
