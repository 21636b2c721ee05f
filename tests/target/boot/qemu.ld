/* Memory of the emulated Cortex-M3 board of the boot check (stm32vldiscovery: 128 KiB flash,
 * 8 KiB RAM, USART1 at the same address as on the STM32F105). The application keeps its place at
 * IMAGE_ADDRESS (platform/image_layout.h); the first two words of flash stand in for the boot-loader
 * and start it there.
 */

MAIN_STACK_SIZE = 512;
PROCESS_STACK_SIZE = 1024;

MEMORY
{
  boot (rx)      : ORIGIN = 0x08000000, LENGTH = 8
  flash (rx)     : ORIGIN = IMAGE_ADDRESS, LENGTH = 0x08020000 - IMAGE_ADDRESS
  config (r)     : ORIGIN = 0x08020000, LENGTH = 4
  ram (rwx)      : ORIGIN = 0x20000000, LENGTH = 0x2000 - 272
  shared (rw)    : ORIGIN = 0x20002000 - 272, LENGTH = 272
}

SECTIONS
{
  .boot ORIGIN(boot) : { LONG(__main_stack_end__) LONG(Reset_Handler | 1) } > boot
}

INCLUDE sections.ld
