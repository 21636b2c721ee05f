/* Measured functions of the self-test, each with a known instruction content. The expected counts and
 * cycles under the model are worked out in test_m3count.py next to the same listing.
 */
  .syntax unified
  .thumb

  .text

/* Literal load of an APB1 register address (TIM2 counter, in the peripheral window), read, write. */
  .global st_apb1
  .type st_apb1, %function
  .thumb_func
st_apb1:
  ldr   r3, =0x20000024
  ldr   r0, [r3]
  adds  r0, #1
  str   r0, [r3]
  bx    lr
  .ltorg
  .size st_apb1, . - st_apb1

/* Sum r0..1 in a loop (taken and not-taken backward branch), then a division. */
  .global st_loop
  .type st_loop, %function
  .thumb_func
st_loop:
  movs  r1, #0
1:
  adds  r1, r1, r0
  subs  r0, #1
  bne   1b
  movs  r2, #3
  udiv  r0, r1, r2
  bx    lr
  .size st_loop, . - st_loop

/* Straight-line 32-bit instructions: limited by the flash fetch bandwidth. */
  .global st_wide
  .type st_wide, %function
  .thumb_func
st_wide:
  add.w r0, r0, #1
  add.w r0, r0, #1
  add.w r0, r0, #1
  add.w r0, r0, #1
  add.w r0, r0, #1
  bx    lr
  .size st_wide, . - st_wide

/* An IT block (both arms are logged) and a CBZ taken or not. */
  .global st_cond
  .type st_cond, %function
  .thumb_func
st_cond:
  cmp   r0, #0
  ite   eq
  moveq r0, #5
  movne r0, #7
  cbz   r1, 1f
  adds  r0, #1
1:
  bx    lr
  .size st_cond, . - st_cond

/* APB2 base (GPIOA) built with movw/movt, kept across a call to RAM code. */
  .global st_call
  .type st_call, %function
  .thumb_func
st_call:
  push  {r4, lr}
  movw  r4, #0x0800
  movt  r4, #0x2001
  ldr   r1, [r4, #8]
  ldr   r3, =st_ram
  blx   r3
  str   r1, [r4, #12]
  pop   {r4, pc}
  .ltorg
  .size st_call, . - st_call

/* Faults on purpose (the fault build of the self-test). */
  .global st_fault
  .type st_fault, %function
  .thumb_func
st_fault:
  nop
  udf   #0
  .size st_fault, . - st_fault

  .section .ramfunc.st_ram, "ax", %progbits

/* Runs from RAM: r0 points to two words of RAM; the branch skips one instruction. */
  .global st_ram
  .type st_ram, %function
  .thumb_func
st_ram:
  ldr   r2, [r0]
  b     1f
  nop
1:
  str   r2, [r0, #4]
  bx    lr
  .size st_ram, . - st_ram
