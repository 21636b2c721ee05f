/* Sections of the application, for a memory description that defines the regions flash, ram,
 * shared and config (the first address past the image's room) and the two stack sizes. The
 * IMAGE_DESCRIPTOR_ symbols come from platform/image_layout.h (torvin_board_link).
 */

ENTRY(Reset_Handler)

SECTIONS
{
  .vectors ORIGIN(flash) :
  {
    KEEP(*(.vectors))
  } > flash

  .app_descriptor ORIGIN(flash) + IMAGE_DESCRIPTOR_OFFSET :
  {
    KEEP(*(.app_descriptor))
  } > flash

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > flash

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > flash
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > flash

  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.preinit_array))
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > flash

  .stacks (NOLOAD) :
  {
    . = ALIGN(8);
    __main_stack_base__ = .;
    . += MAIN_STACK_SIZE;
    __main_stack_end__ = .;
    __process_stack_base__ = .;
    . += PROCESS_STACK_SIZE;
    __process_stack_end__ = .;
  } > ram

  .data :
  {
    . = ALIGN(4);
    __data_start__ = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end__ = .;
  } > ram AT > flash
  __data_load__ = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start__ = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > ram

  /* Everything that follows static data up to the shared record is the transport arena. */
  . = ALIGN(16);
  __heap_base__ = .;
  __heap_end__ = ORIGIN(shared);

  .shared (NOLOAD) :
  {
    AppSharedStruct = .;
    KEEP(*(.app_shared))
  } > shared

  /* The image: from the vector table to the end of the initial values of initialised data. */
  __image_start__ = ORIGIN(flash);
  __image_end__ = __data_load__ + SIZEOF(.data);

  /DISCARD/ : { *(.note.* .comment) }

  .ARM.attributes 0 : { *(.ARM.attributes) }
}

ASSERT(SIZEOF(.vectors) == IMAGE_DESCRIPTOR_OFFSET, "the vector table must end where the application descriptor starts")
ASSERT(SIZEOF(.app_descriptor) == 0 || SIZEOF(.app_descriptor) == IMAGE_DESCRIPTOR_SIZE, "the application descriptor must take IMAGE_DESCRIPTOR_SIZE bytes")
ASSERT(__image_end__ <= ORIGIN(config), "the image reaches into the parameter pages")
ASSERT(__heap_base__ <= __heap_end__, "static data reaches into the shared record")
