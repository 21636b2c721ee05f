/* Memory layout of the application on the STM32F105 (256 KiB flash, 64 KiB RAM).
 *
 * Flash: the boot-loader from 0x08000000, the device signature (256 bytes, written once) at
 * 0x0800EF00, the application image from 0x0800F000 up to the two erase pages of the parameters:
 * the image at 0x0803FC00 (page 0x0803F800) and its second copy at 0x0803F400 (page 0x0803F000).
 * A save erases both whole 2 KiB pages, which the image therefore never covers (196,608 bytes at
 * most).
 * RAM: the main stack (exceptions), the main thread's stack, initialised and zeroed data, then the
 * transport arena up to the shared record of the boot-loader at 0x2000FEF0, which no start-up code
 * writes and which survives a software reset.
 * The addresses in capitals come from platform/image_layout.h (torvin_board_link).
 */

MAIN_STACK_SIZE = 2048;  /* nested exception levels with a halt on top need about 1.4 KiB: tests/target/test_stack.py */
PROCESS_STACK_SIZE = 2048;

MEMORY
{
  signature (r)  : ORIGIN = 0x0800EF00, LENGTH = 256
  flash (rx)     : ORIGIN = IMAGE_ADDRESS, LENGTH = CONFIG_PAGES_ADDRESS - IMAGE_ADDRESS
  config (r)     : ORIGIN = CONFIG_PAGES_ADDRESS, LENGTH = FLASH_END - CONFIG_PAGES_ADDRESS
  ram (rwx)      : ORIGIN = RAM_ADDRESS, LENGTH = SHARED_RAM_ADDRESS - RAM_ADDRESS
  shared (rw)    : ORIGIN = SHARED_RAM_ADDRESS, LENGTH = RAM_END - SHARED_RAM_ADDRESS
}

INCLUDE sections.ld
