# Cooperative context switch for the simulator's threads (System V x86-64).
# void sim_context_switch(void** save_sp, void* load_sp)
    .text
    .globl sim_context_switch
    .type sim_context_switch, @function
sim_context_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size sim_context_switch, .-sim_context_switch
    .section .note.GNU-stack,"",@progbits
