@ An undefined instruction takes HardFault, whose handler then reads
@ unmapped memory: a fault inside HardFault locks the core up.
#include "tests/board/images/start.inc"

    vectors hard_fault, hard_fault

    reset_handler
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
