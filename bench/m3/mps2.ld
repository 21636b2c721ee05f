/* Benchmark image for QEMU's mps2-an385 (Cortex-M3: 4 MiB code memory at 0, 4 MiB RAM at 0x20000000).
 *
 * m3count.py logs the instructions executed in 0x00000000..0x001FFFFF and in .ramfunc, so the
 * measured code links there and the harness above it.
 *
 * Placement rule: the .text and .rodata of objects whose path contains "m3harness" (torvin_m3_bench()
 * compiles a benchmark's SOURCES into the object library <name>_m3harness, without
 * -ffunction-sections) and the sections named .text.harness / .text.harness.* go to the harness
 * region (0x00200000+). Everything else goes to the measured region: the firmware and board objects,
 * the libraries, the marker table, and the harness's .text.<name> sections, which only inline
 * functions and templates (vague linkage) have: the linker keeps one copy of those for both sides, so
 * the copy the measured code calls stays counted.
 *
 * RAM: at 0x20000000 the peripheral window, standing for the STM32's 0x40000000..0x4003FFFF at the
 * same offsets (the firmware's register code takes it at this constant address, which the compiler
 * builds the way it builds the real one); from 0x20040000 .ramfunc (code the board runs from RAM,
 * loaded from code memory), .data and .bss; from 0x20200000 the heap and, at the top, the stack.
 */

ENTRY(m3bench_reset)

STACK_SIZE = 64K;

MEMORY
{
  measured (rx)    : ORIGIN = 0x00000000, LENGTH = 0x00200000
  harness (rx)     : ORIGIN = 0x00200000, LENGTH = 0x00200000
  peripherals (rw) : ORIGIN = 0x20000000, LENGTH = 0x00040000
  ram (rwx)        : ORIGIN = 0x20040000, LENGTH = 0x001C0000
  upper (rw)       : ORIGIN = 0x20200000, LENGTH = 0x00200000
}

SECTIONS
{
  .vectors 0 :
  {
    KEEP(*(.vectors))
  } > measured

  .m3bench_marks :
  {
    KEEP(*(.m3bench_marks))
  } > measured

  /* Before the measured .text so that these rules claim the harness's sections first. */
  .harness :
  {
    *(.text.harness .text.harness.*)
    *m3harness*(.text .rodata .rodata.*)
    /* The library's floating-point routines serve the harness's plant model only (the measured
       interrupt paths are integer code); in the logged range they would flood the log. */
    *libgcc.a:*df*.o(.text .text.*)
    *libgcc.a:*sf*.o(.text .text.*)
  } > harness

  .text :
  {
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > measured

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > measured
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > measured

  .init_array :
  {
    . = ALIGN(4);
    __m3bench_preinit_array_start = .;
    KEEP(*(.preinit_array))
    __m3bench_preinit_array_end = .;
    __m3bench_init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __m3bench_init_array_end = .;
  } > measured

  .ramfunc :
  {
    . = ALIGN(4);
    __m3bench_ramfunc_start = .;
    *(.ramfunc .ramfunc.*)
    . = ALIGN(4);
    __m3bench_ramfunc_end = .;
  } > ram AT > measured
  __m3bench_ramfunc_load = LOADADDR(.ramfunc);

  .data :
  {
    . = ALIGN(4);
    __m3bench_data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __m3bench_data_end = .;
  } > ram AT > measured
  __m3bench_data_load = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __m3bench_bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __m3bench_bss_end = .;
  } > ram

  .m3bench_peripherals (NOLOAD) :
  {
    __m3bench_peripherals_start = .;
    . += LENGTH(peripherals);
    __m3bench_peripherals_end = .;
  } > peripherals

  .heap (NOLOAD) :
  {
    . = ALIGN(8);
    __m3bench_heap_start = .;
    . = ORIGIN(upper) + LENGTH(upper) - STACK_SIZE;
    __m3bench_heap_end = .;
  } > upper

  .stack (NOLOAD) :
  {
    . += STACK_SIZE;
    __m3bench_stack_top = .;
  } > upper

  /DISCARD/ : { *(.note.* .comment) }

  .ARM.attributes 0 : { *(.ARM.attributes) }
}

ASSERT(SIZEOF(.m3bench_marks) == 512, "the marker table must hold 256 two-byte entries")
ASSERT(ADDR(.m3bench_marks) % 512 == 0, "m3count.py expects the marker table 512-byte aligned")
ASSERT(__m3bench_stack_top == 0x20400000, "the stack must end at the top of RAM")
