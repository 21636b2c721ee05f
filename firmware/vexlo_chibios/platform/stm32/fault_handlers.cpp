// Processor faults end in a halt named after the fault.
#include "platform/irq.h"
#include "vexlo_chibios/sys/sys.h"

extern "C" {
void NMI_Handler() { os::panic("NMI"); }
void HardFault_Handler() { os::panic("HardFault"); }
void MemManage_Handler() { os::panic("MemManage"); }
void BusFault_Handler() { os::panic("BusFault"); }
void UsageFault_Handler() { os::panic("UsageFault"); }
}
