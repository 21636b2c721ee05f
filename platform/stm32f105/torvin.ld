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
 */

MAIN_STACK_SIZE = 2048;  /* nested exception levels with a halt on top need about 1.4 KiB: tests/target/test_stack.py */
PROCESS_STACK_SIZE = 2048;

MEMORY
{
  signature (r)  : ORIGIN = 0x0800EF00, LENGTH = 256
  flash (rx)     : ORIGIN = 0x0800F000, LENGTH = 0x0803F000 - 0x0800F000
  config (r)     : ORIGIN = 0x0803F000, LENGTH = 0x08040000 - 0x0803F000
  ram (rwx)      : ORIGIN = 0x20000000, LENGTH = 0x2000FEF0 - 0x20000000
  shared (rw)    : ORIGIN = 0x2000FEF0, LENGTH = 0x20010000 - 0x2000FEF0
}

INCLUDE sections.ld
