@ An undefined instruction takes HardFault, whose handler then reads
@ unmapped memory: a fault inside HardFault locks the core up.
    .syntax unified
    .cpu cortex-m0
    .thumb

    .section .vectors, "a"
    .word _stack_top
    .word Reset_Handler
    .word hard_fault            @ NMI
    .word hard_fault            @ HardFault

    .text
    .thumb_func
    .global Reset_Handler
Reset_Handler:
    movs r0, #1
    .global udf_at
udf_at:
    udf #1
    b Reset_Handler

    .thumb_func
    .global hard_fault
hard_fault:
    ldr r1, =0x30000000
    .global handler_read_at
handler_read_at:
    ldr r0, [r1]
    bx lr

    .ltorg
